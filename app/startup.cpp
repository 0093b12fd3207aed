#include "app/startup.h"

#include "app/app.h"
#include "core/app_version.h"
#include "core/file_types.h"
#include "app/menubar1.h"
#include "ui/dialogs/wabout.h"
#include "ui/main_window/window1.h"

#include <QTimer>

namespace quillet::startup {

int program_main(int argc, char **argv)
{
    App app(argc, argv);
    return run_application(app);
}

int run_application(App &app)
{
    init_sequence(app);
    // The main window opens once the event loop runs.
    QTimer::singleShot(0, &app, [] { framework_init_done(); });
    return app.exec();
}

void init_sequence(App &app)
{
    // Qt 6 supports high-resolution displays by default, and our controls are
    // compiled in: nothing to bind at run time.
    create_file_types();
    create_app(app);
    install_app_menu_handlers(app);
}

void create_app(App &app)
{
    // No display name of its own: the window systems of Linux and Windows
    // would append it to every window's title. Where a display name is asked
    // for (message boxes), Qt gives the application name.
    app.setApplicationName(QStringLiteral("Quillet"));
    app.setOrganizationName(QStringLiteral("Quillet"));
    app.setApplicationVersion(QString::fromLatin1(version::kShortVersion));
    app.setProperty("longVersion", QString::fromLatin1(version::kLongVersion));
    app.setProperty("packageInfo", QString::fromLatin1(version::kPackageInfo));
    // Quitting is ours: the list of pieces goes to the clipboard while the
    // event loop still runs (App::requestQuit).
    app.setQuitOnLastWindowClosed(false);
    MenuBar1::instance();
}

void install_app_menu_handlers(App &app)
{
    MenuBar1 *bar = MenuBar1::instance();
    installAboutBox();
    bar->bindHandler(QStringLiteral("MAbout"), [&app] { return app._MAbout_Action(); });
    bar->bindHandler(QStringLiteral("EditListPieces"),
                     [&app] { return app._EditListPieces_Action(); });
    bar->bindHandler(QStringLiteral("FileQuit"), [&app] {
        app.requestQuit();
        return true;
    });
}

void framework_init_done()
{
    open_default_window();
}

void open_default_window()
{
    Window1::instance();
}

} // namespace quillet::startup
