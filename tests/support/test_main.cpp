#include <QApplication>
#include <QStandardPaths>

#include <gtest/gtest.h>

// Every test program runs headless, with a QApplication for the widget
// tests, and never touches the user's own folders.
int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QStandardPaths::setTestModeEnabled(true);
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
