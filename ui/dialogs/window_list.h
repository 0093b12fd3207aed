#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>

namespace quillet {
class Platform;
}

class QCloseEvent;
class QPlainTextEdit;
class QPushButton;

// The list of the pieces stamped since the program started
// (list_of_pieces), in a floating tool window with a read-only text area and
// a reset button. One instance, win_list, created hidden by the main window
// and kept until the program ends: closing it only hides it.
class Window_list : public QWidget
{
    Q_OBJECT

public:
    explicit Window_list(quillet::Platform &platform, QWidget *parent = nullptr);

    // The shared instance (win_list), or nullptr when none was created or
    // it was destroyed.
    static Window_list *shared();
    // Makes list the shared instance; nullptr leaves none.
    static void setShared(Window_list *list);
    // The stamping run has just appended line to list_of_pieces: the shared
    // instance's text area, shown or not, gets it added at its end, so a
    // file costs the same however many came before it. A text area that is
    // not in step with the list (it was reset) gets the whole list instead.
    // Does nothing without a shared instance.
    static void showNewPiece(const QString &line);

    QPlainTextEdit *TextArea1() const { return m_TextArea1; }

    void Layout();
    void _CreateControls0();
    void TextArea1_Open();
    void Event_Activate();
    // After the user confirms, empties list_of_pieces and the text area; an
    // empty list asks nothing.
    void PushButton1_Action();
    // True cancels the close: unless the application quits, the window only
    // hides and reports itself hidden.
    bool Event_CancelClose(bool appQuitting);

    // How the window learns that the application quits (default: the state
    // the shell sets while it quits). For tests.
    void setQuittingProbe(std::function<bool()> probe);

signals:
    // The window is hidden or shown by something other than the Edit menu's
    // command: its close box, or the preferences at start (the main window,
    // which places it, raises it then). Raised just before the window hides
    // or shows; the shell keeps the command's check mark with it.
    void shownStateChanged(bool shown);

protected:
    bool event(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void putListInTextArea();
    void appendToTextArea(const QString &line);
    void scrollToNewest();

    quillet::Platform &m_platform;
    QPlainTextEdit *m_TextArea1 = nullptr;
    QPushButton *m_PushButton1 = nullptr;
    std::function<bool()> m_isQuitting;
    // How much of list_of_pieces the text area holds.
    qsizetype m_shownLength = 0;

    // Let go of when its window is destroyed.
    static QPointer<Window_list> s_win_list;
};
