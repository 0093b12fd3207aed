#pragma once

#include "platform/platform.h"

#include <deque>
#include <functional>

namespace quillet::test {

// A platform fake for tests. Dialogs are answered from a queue of
// expectations in order; a dialog nobody expected fails the current test and
// is answered with cancel (or nothing), so no test ever blocks on a real
// dialog. Beeps, log lines, clipboard and opened files are only recorded.
class ScriptedPlatform final : public Platform
{
public:
    enum class Kind { Message, OkCancel, Caution, OpenFiles, SaveFile, SelectFolder };

    struct Expectation
    {
        Kind kind = Kind::Message;
        QString containing; // the dialog's text must contain this (empty: any)
        bool okAnswer = false;
        CautionAnswer cautionAnswer = CautionAnswer::Cancel;
        QStringList files;  // answer of the file dialogs
        std::function<void()> onShow; // runs while the dialog is "up"
    };

    ~ScriptedPlatform() override;

    ScriptedPlatform &expectMessage(const QString &containing = {});
    ScriptedPlatform &expectOkCancel(bool pressOk, const QString &containing = {});
    ScriptedPlatform &expectCaution(CautionAnswer answer, const QString &containing = {});
    ScriptedPlatform &expectOpenFiles(const QStringList &answer);
    ScriptedPlatform &expectSaveFile(const QString &answer);
    ScriptedPlatform &expectSelectFolder(const QString &answer);
    // Runs f while the most recently queued dialog is shown.
    ScriptedPlatform &whileShown(std::function<void()> f);

    // Fails the current test for every expectation not yet consumed.
    void verify();
    bool allConsumed() const { return m_queue.empty(); }

    // What the program showed or did, in order.
    QStringList shownTexts;    // the text of every dialog, expected or not
    QStringList explanations;  // explanation texts of caution boxes
    QStringList alternates;    // alternate captions of caution boxes ("" when none)
    QStringList openedWithDefaultApp;
    QStringList debugLines;
    int beeps = 0;
    QString clipboard;
    int clipboardWrites = 0;
    bool openWithDefaultAppResult = true;
    // Answers of altKeyDown(), one per call; when empty, altKeyDefault.
    mutable std::deque<bool> altAnswers;
    bool altKeyDefault = false;

    void messageBox(const QString &text) override;
    bool okCancelBox(const QString &text, Icon icon) override;
    CautionAnswer cautionBox(const QString &message, const QString &explanation,
                             const QString &actionCaption,
                             const QString &alternateCaption) override;
    QStringList openFiles(const QString &nameFilter, bool multiple) override;
    QString saveFile(const QString &nameFilter, const QString &proposedName) override;
    QString selectFolder(const QString &startFolder) override;
    void beep() override;
    void setClipboardText(const QString &text) override;
    QString clipboardText() const override;
    bool openWithDefaultApp(const QString &pathOrUrl) override;
    void debugLog(const QString &line) override;
    bool altKeyDown() const override;

    // Filters and proposals the program passed to the file dialogs.
    QStringList fileFilters;
    QStringList proposedNames;
    QStringList folderStarts;

private:
    // Queues an expectation of this kind; the caller fills in its answer.
    Expectation &queue(Kind kind, const QString &containing = {});
    // Takes the next expectation if it is of this kind and matches; fails the
    // test otherwise. Returns nullptr when the dialog was not expected.
    const Expectation *take(Kind kind, const QString &text);

    std::deque<Expectation> m_queue;
    Expectation m_current;
};

} // namespace quillet::test
