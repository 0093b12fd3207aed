#include "app/app.h"

#include "app/menubar1.h"
#include "core/stamp_settings.h"
#include "core/translation.h"
#include "platform/qt_platform.h"
#include "ui/application_state.h"
#include "ui/dialogs/window_list.h"

#include <QAction>
#include <QWidget>
#include <QtDebug>

#include <exception>

using namespace quillet;

namespace {

std::function<void()> &aboutBoxShower()
{
    static std::function<void()> shower;
    return shower;
}

} // namespace

App::App(int &argc, char **argv)
    : QApplication(argc, argv)
{
}

App::~App() = default;

App *App::instance()
{
    return qobject_cast<App *>(QCoreApplication::instance());
}

Platform &App::platform()
{
    if (!m_platform) {
        m_ownPlatform = std::make_unique<QtPlatform>();
        m_platform = m_ownPlatform.get();
    }
    return *m_platform;
}

void App::setPlatform(Platform *platform)
{
    m_platform = platform;
}

void App::setAboutBoxShower(std::function<void()> shower)
{
    aboutBoxShower() = std::move(shower);
}

void App::Event_Close()
{
    const QString &list = programValues().list_of_pieces;
    if (list.isEmpty())
        return;
    platform().setClipboardText(list);
    platform().messageBox(Translation::dc_list_copied());
}

bool App::_MAbout_Action()
{
    if (aboutBoxShower())
        aboutBoxShower()();
    return true;
}

bool App::_EditListPieces_Action()
{
    QAction *item = MenuBar1::instance()->item(QStringLiteral("EditListPieces"));
    if (!item)
        return true;
    Window_list *list = Window_list::shared();
    if (item->isChecked()) {
        if (list)
            list->hide();
        item->setChecked(false);
    } else {
        if (list)
            list->show();
        item->setChecked(true);
    }
    return true;
}

bool App::isQuitting() const
{
    return applicationQuitting();
}

void App::requestQuit()
{
    if (applicationQuitting())
        return;
    setApplicationQuitting(true);
    // The main window's close writes the preferences, which record whether
    // the list window is open: it closes first. The list window then lets
    // itself close because we are quitting.
    for (QWidget *top : topLevelWidgets()) {
        if (top->inherits("Window1") && top->isVisible())
            top->close();
    }
    closeAllWindows();
    Event_Close();
    QApplication::quit();
    // The loop ends once control returns to it; a later request (only seen
    // in tests, which have no running loop) starts afresh.
    setApplicationQuitting(false);
}

bool App::notify(QObject *receiver, QEvent *event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception &e) {
        // Nothing may unwind through Qt's event loop: report and end.
        qCritical("Unhandled exception: %s", e.what());
    } catch (...) {
        qCritical("Unhandled exception");
    }
    std::terminate();
}
