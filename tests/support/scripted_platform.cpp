/*
 * Answers a program's dialogs from a queue of scripted expectations and records its other platform
 * calls for the test to read. The expect methods append through queue and return the fake, so
 * calls chain. Each dialog method records its arguments, then asks take for the front expectation.
 * It returns that expectation's answer, or cancel or an empty answer when take gives nullptr. The
 * destructor runs verify, so expectations never consumed fail the test.
 */
#include "support/scripted_platform.h"

#include <gtest/gtest.h>

namespace quillet::test {

namespace {

// Names a kind in failure messages; the fallback covers a value outside the enumerators.
const char *kindName(ScriptedPlatform::Kind kind)
{
    switch (kind) {
    case ScriptedPlatform::Kind::Message: return "message box";
    case ScriptedPlatform::Kind::OkCancel: return "OK/Cancel box";
    case ScriptedPlatform::Kind::Caution: return "caution box";
    case ScriptedPlatform::Kind::OpenFiles: return "open dialog";
    case ScriptedPlatform::Kind::SaveFile: return "save dialog";
    case ScriptedPlatform::Kind::SelectFolder: return "select-folder dialog";
    }
    return "?";
}

} // namespace

ScriptedPlatform::~ScriptedPlatform()
{
    verify();
}

ScriptedPlatform::Expectation &ScriptedPlatform::queue(Kind kind, const QString &containing)
{
    // Appended at the back, so dialogs must be shown in the order they were expected.
    Expectation &e = m_queue.emplace_back();
    e.kind = kind;
    e.containing = containing;
    return e;
}

ScriptedPlatform &ScriptedPlatform::expectMessage(const QString &containing)
{
    queue(Kind::Message, containing);
    return *this;
}

ScriptedPlatform &ScriptedPlatform::expectOkCancel(bool pressOk, const QString &containing)
{
    queue(Kind::OkCancel, containing).okAnswer = pressOk;
    return *this;
}

ScriptedPlatform &ScriptedPlatform::expectCaution(CautionAnswer answer, const QString &containing)
{
    queue(Kind::Caution, containing).cautionAnswer = answer;
    return *this;
}

ScriptedPlatform &ScriptedPlatform::expectOpenFiles(const QStringList &answer)
{
    queue(Kind::OpenFiles).files = answer;
    return *this;
}

ScriptedPlatform &ScriptedPlatform::expectSaveFile(const QString &answer)
{
    Expectation &e = queue(Kind::SaveFile);
    // An empty answer leaves files empty, which saveFile and selectFolder turn into an empty
    // string, the cancelled dialog.
    if (!answer.isEmpty())
        e.files = {answer};
    return *this;
}

ScriptedPlatform &ScriptedPlatform::expectSelectFolder(const QString &answer)
{
    Expectation &e = queue(Kind::SelectFolder);
    if (!answer.isEmpty())
        e.files = {answer};
    return *this;
}

ScriptedPlatform &ScriptedPlatform::whileShown(std::function<void()> f)
{
    // With nothing queued the callback is dropped; otherwise it replaces any earlier one on the
    // last expectation.
    if (!m_queue.empty())
        m_queue.back().onShow = std::move(f);
    return *this;
}

void ScriptedPlatform::verify()
{
    for (const Expectation &e : m_queue)
        ADD_FAILURE() << "expected " << kindName(e.kind) << " was never shown"
                      << (e.containing.isEmpty() ? "" : " (text containing \"")
                      << e.containing.toStdString()
                      << (e.containing.isEmpty() ? "" : "\")");
    // Clearing means a second call, such as the destructor's after an explicit verify, reports
    // nothing twice.
    m_queue.clear();
}

const ScriptedPlatform::Expectation *ScriptedPlatform::take(Kind kind, const QString &text)
{
    // Recorded before any check, so unexpected dialogs appear in shownTexts too.
    shownTexts << text;
    if (m_queue.empty()) {
        ADD_FAILURE() << "unexpected " << kindName(kind) << ": \"" << text.toStdString() << "\"";
        return nullptr;
    }
    if (m_queue.front().kind != kind) {
        ADD_FAILURE() << "expected " << kindName(m_queue.front().kind) << " but got "
                      << kindName(kind) << ": \"" << text.toStdString() << "\"";
        // The mismatched expectation is consumed, so later dialogs are matched against the ones
        // after it rather than all failing.
        m_queue.pop_front();
        return nullptr;
    }
    // Moved into m_current so the returned pointer stays valid after the pop; it stays valid only
    // until the next take.
    m_current = std::move(m_queue.front());
    m_queue.pop_front();
    // A text mismatch fails the test, but the expectation still answers.
    if (!m_current.containing.isEmpty() && !text.contains(m_current.containing))
        ADD_FAILURE() << kindName(kind) << " text \"" << text.toStdString()
                      << "\" does not contain \"" << m_current.containing.toStdString() << "\"";
    // Runs before the answer is returned, as if while the dialog is open.
    if (m_current.onShow)
        m_current.onShow();
    return &m_current;
}

void ScriptedPlatform::messageBox(const QString &text)
{
    take(Kind::Message, text);
}

bool ScriptedPlatform::okCancelBox(const QString &text, Icon)
{
    const Expectation *e = take(Kind::OkCancel, text);
    // Unexpected or mismatched dialogs answer false, as Cancel would.
    return e && e->okAnswer;
}

Platform::CautionAnswer ScriptedPlatform::cautionBox(const QString &message,
                                                     const QString &explanation,
                                                     const QString &,
                                                     const QString &alternateCaption)
{
    explanations << explanation;
    alternates << alternateCaption;
    const Expectation *e = take(Kind::Caution, message);
    return e ? e->cautionAnswer : CautionAnswer::Cancel;
}

QStringList ScriptedPlatform::openFiles(const QString &nameFilter, bool)
{
    fileFilters << nameFilter;
    // The open dialog's name filter is the text checked against containing.
    const Expectation *e = take(Kind::OpenFiles, nameFilter);
    return e ? e->files : QStringList();
}

QString ScriptedPlatform::saveFile(const QString &nameFilter, const QString &proposedName)
{
    fileFilters << nameFilter;
    proposedNames << proposedName;
    const Expectation *e = take(Kind::SaveFile, nameFilter);
    return e && !e->files.isEmpty() ? e->files.first() : QString();
}

QString ScriptedPlatform::selectFolder(const QString &startFolder)
{
    folderStarts << startFolder;
    const Expectation *e = take(Kind::SelectFolder, startFolder);
    return e && !e->files.isEmpty() ? e->files.first() : QString();
}

void ScriptedPlatform::beep()
{
    ++beeps;
}

void ScriptedPlatform::setClipboardText(const QString &text)
{
    clipboard = text;
    ++clipboardWrites;
}

QString ScriptedPlatform::clipboardText() const
{
    return clipboard;
}

bool ScriptedPlatform::openWithDefaultApp(const QString &pathOrUrl)
{
    openedWithDefaultApp << pathOrUrl;
    return openWithDefaultAppResult;
}

void ScriptedPlatform::debugLog(const QString &line)
{
    debugLines << line;
}

bool ScriptedPlatform::altKeyDown() const
{
    // Each call consumes one queued answer; the deque is mutable because the override is const.
    if (altAnswers.empty())
        return altKeyDefault;
    const bool answer = altAnswers.front();
    altAnswers.pop_front();
    return answer;
}

} // namespace quillet::test
