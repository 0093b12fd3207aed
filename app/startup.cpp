#include "app/startup.h"

#include "app/app.h"
#include "app/menubar1.h"
#include "app/pictures.h"
#include "core/app_version.h"
#include "core/file_types.h"
#include "core/process_setup.h"
#include "core/running_writers.h"
#include "ui/application_state.h"
#include "ui/dialogs/wabout.h"
#include "ui/dialogs/window_list.h"
#include "ui/main_window/window1.h"

#include <QAction>
#include <QApplication>
#include <QPointer>
#include <QTimer>

namespace quillet::startup {

int program_main(int argc, char **argv)
{
    setUpProcess();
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
    install_window_pictures();
    create_app(app);
    install_app_menu_handlers(app);
}

void install_window_pictures()
{
    setKindPictures(&type1, &type2);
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
    App::setAboutBoxShower([] {
        App *current = App::instance();
        if (!current)
            return;
        WAbout::showModal(current->platform(), QApplication::activeWindow());
    });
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
    static QPointer<Window1> window;
    if (window)
        return;
    App &app = *App::instance();
    window = new Window1(app.platform(), MenuBar1::instance(), quillet::processWriters());
    window->setAttribute(Qt::WA_DeleteOnClose);
    attach_main_window(app, *window);
    window->Event_Open();
    window->show();
}

void attach_main_window(App &app, Window1 &window)
{
    MenuBar1 *bar = MenuBar1::instance();
    // A command may still arrive after the window is gone.
    QPointer<Window1> guarded(&window);
    bar->bindHandler(QStringLiteral("FileOpen"), [guarded] {
        return guarded ? guarded->_FileOpen_Action() : true;
    });
    bar->bindHandler(QStringLiteral("LoadStampData"), [guarded] {
        return guarded ? guarded->_LoadStampData_Action() : true;
    });
    bar->bindHandler(QStringLiteral("SaveStampData"), [guarded] {
        return guarded ? guarded->_SaveStampData_Action() : true;
    });
    if (Window_list *list = Window_list::shared())
        attach_list_window(*list);
    QObject::connect(&window, &Window1::quitRequested, &app, &App::requestQuit);
}

void attach_list_window(Window_list &list)
{
    if (QAction *item = MenuBar1::instance()->item(QStringLiteral("EditListPieces")))
        QObject::connect(&list, &Window_list::shownStateChanged, item, &QAction::setChecked,
                         Qt::UniqueConnection);
}

} // namespace quillet::startup
