#include "ui/main_window/window1.h"

#include "core/running_writers.h"
#include "core/translation.h"
#include "ui/canvas.h"

#include <QCloseEvent>
#include <QLabel>
#include <QMenuBar>
#include <QPainter>

#include <limits>

using namespace quillet;

namespace {

// The content area: the window's grey background under every control.
class Window1Content : public QWidget
{
public:
    Window1Content(Window1 *window, QWidget *parent)
        : QWidget(parent)
        , m_window(window)
    {
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        m_window->Event_Paint(painter);
    }

private:
    Window1 *m_window;
};

} // namespace

ControlSetField::ControlSetField(const QString &setName, int index, QWidget *parent)
    : QLineEdit(parent)
    , m_index(index)
{
    setObjectName(setName);
    setProperty("index", index);
    // No length limit, as every text field of the window.
    setMaxLength(std::numeric_limits<int>::max());
}

void ControlSetField::focusOutEvent(QFocusEvent *event)
{
    QLineEdit::focusOutEvent(event);
    emit lostFocus();
}

Window1::Window1(Platform &platform, QMenuBar *menuBar, quillet::RunningWriters &others, QWidget *parent)
    : QMainWindow(parent)
    , m_platform(platform)
    , m_menuBar(menuBar)
    , m_written(others)
{
    setObjectName(QStringLiteral("Window1"));
    Layout();
    CreateControls();
    // Drops and the File command work from the start.
    setAcceptDrops(true);
    createListWindow();
}

Window1::~Window1()
{
    // Taking the window down moves the focus out of a field after this
    // part of the object is gone: its handlers must not run then.
    for (ControlSetField *field : findChildren<ControlSetField *>())
        disconnect(field, nullptr, this, nullptr);
}

void Window1::Layout()
{
    setWindowTitle(Translation::dc_title_window());
    setMenuBar(m_menuBar);
    m_content = new Window1Content(this, this);
    m_content->setObjectName(QStringLiteral("Window1Content"));
    setCentralWidget(m_content);
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint
                   | Qt::CustomizeWindowHint);
    // Sizes are those of the content area; the menu bar comes on top.
    m_barHeight = menuBar()->sizeHint().height();
    setFixedWidth(800);
    setContentMinimumHeight(590);
    setMaximumHeight(32000 + m_barHeight);
    setContentHeight(682);
}

void Window1::CreateControls()
{
    _CreateControls0();
    _CreateControls1();
    _CreateControls2();
    setTabOrders();
    limitStoredFields();
}

int Window1::contentHeight() const
{
    return height() - m_barHeight;
}

void Window1::setContentHeight(int height)
{
    resize(800, height + m_barHeight);
}

void Window1::setContentMinimumHeight(int height)
{
    setMinimumHeight(height + m_barHeight);
}

int Window1::contentMinimumHeight() const
{
    return minimumHeight() - m_barHeight;
}

void Window1::Event_Paint(QPainter &painter)
{
    painter.fillRect(QRect(0, 0, width(), height()), QColor(220, 220, 220));
}

void Window1::closeEvent(QCloseEvent *event)
{
    Event_Close();
    event->accept();
}

void Window1::resizeEvent(QResizeEvent *event)
{
    QMainWindow::resizeEvent(event);
    // The preview and the message label are anchored to all four edges: the
    // preview reaches the bottom, the label keeps its bottom margin.
    if (Canvas1)
        Canvas1->resize(Canvas1->width(), std::max(0, contentHeight() - Canvas1->y()));
    if (Label10)
        Label10->resize(Label10->width(), std::max(0, contentHeight() - 46 - Label10->y()));
}

ControlSetField *Window1::DataTF(int index) const
{
    if (index < 0 || index > 6)
        return nullptr;
    return m_DataTF[std::size_t(index)];
}

ControlSetField *Window1::SizeTF(int index) const
{
    if (index < 0 || index > 6)
        return nullptr;
    return m_SizeTF[std::size_t(index)];
}

void Window1::repaintPreview()
{
    if (Canvas1 && !m_previewHeld)
        Canvas1->refresh();
}
