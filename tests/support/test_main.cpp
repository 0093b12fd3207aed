#include "app/app.h"

#include <QStandardPaths>

#include <gtest/gtest.h>

// Every test program runs headless, with the application object for the
// widget tests, and never touches the user's own folders.
int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QStandardPaths::setTestModeEnabled(true);
    ::testing::InitGoogleTest(&argc, argv);
    App app(argc, argv); // the application object does nothing of its own when built
    return RUN_ALL_TESTS();
}
