/*
 * Shows list_of_pieces in a tool window whose text area mirrors that program-wide string. The
 * whole list is copied in when the area opens, when the window is activated and after a reset.
 * showNewPiece appends only the new line to the shared instance, and falls back to a full copy
 * when m_shownLength shows the two are out of step. Closing only hides the window and signals it,
 * unless the quitting probe reports that the application is ending.
 */
#include "ui/dialogs/window_list.h"

#include "core/stamp_settings.h"
#include "core/translation.h"
#include "platform/platform.h"
#include "ui/application_state.h"

#include <QCloseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTextCursor>
#include <QTextDocument>

using namespace quillet;

// A QPointer, so shared() answers nullptr once the window is destroyed, even if setShared is never
// called again.
QPointer<Window_list> Window_list::s_win_list;

Window_list::Window_list(Platform &platform, QWidget *parent)
    : QWidget(parent, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint
                          | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint
                          | Qt::WindowMinMaxButtonsHint)
    , m_platform(platform)
    , m_isQuitting([] { return applicationQuitting(); })
{
    Layout();
    _CreateControls0();
}

Window_list *Window_list::shared()
{
    return s_win_list;
}

void Window_list::setShared(Window_list *list)
{
    s_win_list = list;
}

void Window_list::showNewPiece(const QString &line)
{
    if (Window_list *list = shared())
        list->appendToTextArea(line);
}

void Window_list::Layout()
{
    setObjectName(QStringLiteral("Window_list"));
    setWindowTitle(Translation::dc_list_pieces());
    resize(300, 400);
    setMinimumSize(200, 250);
    setMaximumSize(32000, 32000);
}

void Window_list::_CreateControls0()
{
    m_TextArea1 = new QPlainTextEdit(this);
    m_TextArea1->setObjectName(QStringLiteral("TextArea1"));
    m_TextArea1->setReadOnly(true);
    // Nothing to undo in a read-only list; a history would grow with every
    // line appended.
    m_TextArea1->setUndoRedoEnabled(false);
    m_TextArea1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_TextArea1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_TextArea1->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    m_TextArea1->setFrameShape(QFrame::StyledPanel);
    QPalette palette = m_TextArea1->palette();
    palette.setColor(QPalette::Base, Qt::white);
    palette.setColor(QPalette::Text, Qt::black);
    // No visible selection while the window is inactive.
    palette.setColor(QPalette::Inactive, QPalette::Highlight, Qt::white);
    palette.setColor(QPalette::Inactive, QPalette::HighlightedText, Qt::black);
    m_TextArea1->setPalette(palette);
    // The area is filled once here. After that, activation, reset and showNewPiece keep it
    // current.
    TextArea1_Open();

    m_PushButton1 = new QPushButton(Translation::dc_reset_list(), this);
    m_PushButton1->setObjectName(QStringLiteral("PushButton1"));
    m_PushButton1->setAutoDefault(false);
    connect(m_PushButton1, &QPushButton::clicked, this, &Window_list::PushButton1_Action);

    // Places for the created size; resizeEvent keeps the anchors.
    m_TextArea1->setGeometry(10, 10, 280, 348);
    // These match what resizeEvent computes for the 300 by 400 size set in Layout: the area is 300
    // - 20 = 280 wide and 400 - 52 = 348 high, and the button sits at 300 - 110 = 190, 400 - 30 =
    // 370.
    m_PushButton1->setGeometry(190, 370, 100, 20);
}

void Window_list::TextArea1_Open()
{
    putListInTextArea();
}

void Window_list::Event_Activate()
{
    // The list may have grown while the window was inactive. putListInTextArea rewrites the area
    // only when its text differs.
    putListInTextArea();
    m_TextArea1->viewport()->update();
}

void Window_list::PushButton1_Action()
{
    QString &list = programValues().list_of_pieces;
    if (list.isEmpty())
        return;
    // Cancel leaves both the list and the text area untouched.
    if (!m_platform.okCancelBox(Translation::dc_MsgRAZList(), Platform::Icon::Stop))
        return;
    list.clear();
    putListInTextArea();
    m_TextArea1->viewport()->update();
}

bool Window_list::Event_CancelClose(bool appQuitting)
{
    // While the application quits, the close goes through, so this window does not hold up the
    // quit.
    if (appQuitting)
        return false;
    // The signal is emitted before hide(), as its contract requires.
    emit shownStateChanged(false);
    hide();
    return true;
}

void Window_list::setQuittingProbe(std::function<bool()> probe)
{
    m_isQuitting = std::move(probe);
}

bool Window_list::event(QEvent *event)
{
    // The call to Event_Activate comes first; the event still reaches QWidget's own handling
    // afterwards.
    if (event->type() == QEvent::WindowActivate)
        Event_Activate();
    return QWidget::event(event);
}

void Window_list::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The text area follows all four edges, the button the bottom-right corner.
    const int w = width();
    const int h = height();
    // There are 10-pixel margins at left, right and top. The area ends 42 pixels above the bottom,
    // which leaves 12 pixels above the button; the button's bottom edge is 10 pixels above the
    // window's.
    m_TextArea1->setGeometry(10, 10, w - 20, h - 52);
    m_PushButton1->setGeometry(w - 110, h - 30, 100, 20);
}

void Window_list::closeEvent(QCloseEvent *event)
{
    // Accepting lets the window close normally. Ignoring keeps the window, which is now hidden.
    const bool quitting = m_isQuitting && m_isQuitting();
    if (Event_CancelClose(quitting))
        event->ignore();
    else
        event->accept();
}

void Window_list::putListInTextArea()
{
    const QString &list = programValues().list_of_pieces;
    // The length is recorded even when nothing is rewritten, because appendToTextArea checks
    // against it.
    m_shownLength = list.size();
    // When the text is equal, setPlainText is skipped, which keeps the user's scroll position.
    if (m_TextArea1->toPlainText() == list)
        return;
    m_TextArea1->setPlainText(list);
    scrollToNewest();
}

void Window_list::appendToTextArea(const QString &line)
{
    const QString &list = programValues().list_of_pieces;
    // The list only grows between resets; a text area holding all of it but
    // the new line is in step, anything else is not.
    if (list.size() - line.size() != m_shownLength || !list.endsWith(line)) {
        // Example: with 120 characters shown, a 150-character list ending in a 30-character line
        // passes, since 150 - 30 = 120. If the list was cleared and that line is its only content,
        // 30 - 30 = 0 differs from 120, and the whole list is copied in.
        putListInTextArea();
        return;
    }
    // An empty line is tested only after the step check, so even an empty call can bring a lagging
    // area back in step.
    if (line.isEmpty())
        return;
    // Inserting at the document's end costs the length of the line, not of the whole list.
    QTextCursor end(m_TextArea1->document());
    end.movePosition(QTextCursor::End);
    end.insertText(line);
    m_shownLength = list.size();
    scrollToNewest();
}

void Window_list::scrollToNewest()
{
    // The newest piece is the one the user looks for.
    m_TextArea1->verticalScrollBar()->setValue(m_TextArea1->verticalScrollBar()->maximum());
}
