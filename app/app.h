#pragma once

#include <QApplication>

#include <functional>
#include <memory>

namespace quillet {
class Platform;
}

// The application object. Its constructor does nothing of its own; start-up
// gives it its version data and menu bar (see startup.h).
class App : public QApplication
{
    Q_OBJECT

public:
    App(int &argc, char **argv);
    ~App() override;

    static App *instance();

    // The platform every window reaches the desktop through. Tests hand in a
    // scripted fake; the default is the real desktop.
    quillet::Platform &platform();
    void setPlatform(quillet::Platform *platform);

    // When the application ends: puts a non-empty list of pieces on the
    // clipboard and says so. Runs while the event loop still runs, so that
    // the clipboard really holds the text while the message is up.
    void Event_Close();
    bool _MAbout_Action();
    bool _EditListPieces_Action();

    // Shows the about box modally; set by start-up. Without one the command
    // does nothing.
    static void setAboutBoxShower(std::function<void()> shower);

    // Ends the program: closes the windows (the main window writes its
    // preferences), runs Event_Close, then leaves the event loop. The windows
    // see applicationQuitting() (ui/application_state.h) set meanwhile.
    void requestQuit();
    bool isQuitting() const;

    bool notify(QObject *receiver, QEvent *event) override;

private:
    std::unique_ptr<quillet::Platform> m_ownPlatform;
    quillet::Platform *m_platform = nullptr;
};
