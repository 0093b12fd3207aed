#include "app/app.h"
#include "core/process_setup.h"

#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

// Every test program runs headless, with the application object for the
// widget tests, and never touches the user's own folders: its settings and
// the folder through which the product's processes know each other are its
// own, so that test programs running at once, or a real Quillet beside
// them, never disturb each other. It is set up as the product's processes
// are (what the real program does at its start is checked on the program
// itself).
int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("QT_LOGGING_RULES"))
        qputenv("QT_LOGGING_RULES", "qt.qpa.*=false");
    QStandardPaths::setTestModeEnabled(true);
    QTemporaryDir runtime; // made private (0700)
    if (!runtime.isValid())
        return 2;
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
    quillet::setUpProcess();
    ::testing::InitGoogleTest(&argc, argv);
    App app(argc, argv); // the application object does nothing of its own when built
    return RUN_ALL_TESTS();
}
