#include "ui/main_window/window1.h"

#include "app/app.h"
#include "app/menubar1.h"
#include "app/stamp_settings.h"
#include "app/translation.h"

#include <QCloseEvent>
#include <QPainter>
#include <QStandardPaths>

using namespace quillet;

namespace {

// The content area: grey background under every control.
class Window1Content : public QWidget
{
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.fillRect(QRect(0, 0, width(), height()), QColor(220, 220, 220));
    }
};

} // namespace

QPointer<Window1> Window1::s_instance;

Window1 *Window1::instance()
{
    if (!s_instance) {
        s_instance = new Window1(App::instance()->platform());
        s_instance->setAttribute(Qt::WA_DeleteOnClose);
        s_instance->Event_Open();
        s_instance->show();
    }
    return s_instance;
}

Window1::Window1(Platform &platform, QWidget *parent)
    : QMainWindow(parent)
    , m_platform(platform)
{
    setObjectName(QStringLiteral("Window1"));
    Layout();
}

Window1::~Window1() = default;

void Window1::Layout()
{
    setWindowTitle(Translation::dc_title_window());
    setMenuBar(MenuBar1::instance());
    auto *content = new Window1Content(this);
    content->setObjectName(QStringLiteral("Window1Content"));
    setCentralWidget(content);
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint
                   | Qt::CustomizeWindowHint);
    // Sizes are those of the content area; the menu bar comes on top.
    const int bar = menuBar()->sizeHint().height();
    setFixedWidth(800);
    setMinimumHeight(590 + bar);
    setMaximumHeight(32000);
    resize(800, 682 + bar);
}

void Window1::Event_Open()
{
    StampSettings &s = programValues().StampSettings;
    s.name_prefix = Translation::dc_Piece_spc();
    s.sep_name = QStringLiteral(" - ");
    s.name_template = s.name_prefix + QStringLiteral(" #x") + s.sep_name + QStringLiteral("#f");
    s.dest_folder = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
}

void Window1::Event_Close()
{
    if (App *app = App::instance())
        app->requestQuit();
}

void Window1::closeEvent(QCloseEvent *event)
{
    Event_Close();
    event->accept();
}
