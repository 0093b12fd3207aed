#pragma once

#include <QString>
#include <QStringList>

namespace quillet {

// Everything that reaches the user or the desktop outside the program's own
// windows goes through this interface, so that tests can replace it with a
// scripted fake. Objects that need it are handed one; there is no global.
class Platform
{
public:
    enum class Icon { Note, Caution, Stop };

    // The three-button caution box answers with the button the user pressed.
    enum class CautionAnswer { Action, Alternate, Cancel };

    virtual ~Platform();

    // Every box and dialog below is modal and opens above the window that is
    // active, a window kept on top included.

    // A plain message box with an OK button; returns when it is closed.
    virtual void messageBox(const QString &text) = 0;

    // OK/Cancel box; true when the user pressed OK.
    virtual bool okCancelBox(const QString &text, Icon icon) = 0;

    // Modal caution box: message, explanation, an action button, an
    // alternate button (none when empty) and a cancel button.
    virtual CautionAnswer cautionBox(const QString &message, const QString &explanation,
                                     const QString &actionCaption,
                                     const QString &alternateCaption) = 0;

    // File dialogs. nameFilter is a Qt filter such as "PDF (*.pdf)".
    // Each returns absolute paths, or nothing when the user cancels.
    virtual QStringList openFiles(const QString &nameFilter, bool multiple) = 0;
    virtual QString saveFile(const QString &nameFilter, const QString &proposedName) = 0;
    virtual QString selectFolder(const QString &startFolder) = 0;

    virtual void beep() = 0;

    virtual void setClipboardText(const QString &text) = 0;
    virtual QString clipboardText() const = 0;

    // Opens a local file or a web/mail address with the desktop's default
    // application; false when the desktop refused.
    virtual bool openWithDefaultApp(const QString &pathOrUrl) = 0;

    // One line to the system's debug log.
    virtual void debugLog(const QString &line) = 0;

    // Whether the Alt key is held right now (read at start-up).
    virtual bool altKeyDown() const = 0;
};

} // namespace quillet
