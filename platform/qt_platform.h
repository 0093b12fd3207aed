/*
 * Declares the Platform used outside tests, each override forwarding to Qt message boxes, file
 * dialogs, the clipboard, QDesktopServices, the debug log or keyboard state.
 */
#pragma once

#include "platform/platform.h"

namespace quillet {

// The real desktop: Qt message boxes and dialogs, the system clipboard,
// QDesktopServices and the debug log.
class QtPlatform final : public Platform
{
public:
    void messageBox(const QString &text) override;
    bool okCancelBox(const QString &text, Icon icon) override;
    CautionAnswer cautionBox(const QString &message, const QString &explanation,
                             const QString &actionCaption,
                             const QString &alternateCaption) override;
    // With multiple false, at most the first selected path comes back; a cancelled dialog gives an
    // empty list.
    QStringList openFiles(const QString &nameFilter, bool multiple) override;
    QString saveFile(const QString &nameFilter, const QString &proposedName) override;
    QString selectFolder(const QString &startFolder) override;
    void beep() override;
    void setClipboardText(const QString &text) override;
    QString clipboardText() const override;
    bool openWithDefaultApp(const QString &pathOrUrl) override;
    void debugLog(const QString &line) override;
    // Asks the system for the modifiers at call time rather than from the last event.
    bool altKeyDown() const override;
};

} // namespace quillet
