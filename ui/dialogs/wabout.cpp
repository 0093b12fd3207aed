/*
 * Builds and runs the about box, a fixed-size dialog whose children sit at absolute pixel
 * positions: two picture canvases, centred plain-text labels and three buttons. showModal keeps
 * the one instance in s_current while its exec loop runs, so a second request only raises it. The
 * mail and name buttons hand a link from mailLink or helpPageLink to the platform's default
 * application. OK, a key press and a mouse press that reaches the dialog all end in close().
 */
#include "ui/dialogs/wabout.h"

#include "core/translation.h"
#include "platform/platform.h"
#include "ui/application_state.h"

#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>

using namespace quillet;

// A QPointer becomes null by itself when the box on showModal's stack is destroyed, so current()
// then answers nullptr.
QPointer<WAbout> WAbout::s_current;

namespace {

// A canvas that draws a whole picture stretched over its own rectangle.
class PictureCanvas : public QWidget
{
public:
    PictureCanvas(int kind, QWidget *parent)
        : QWidget(parent)
        , m_kind(kind)
    {
        setAttribute(Qt::WA_TranslucentBackground);
        setFocusPolicy(Qt::NoFocus);
    }

protected:
    // The icon is fetched from kindPicture at every paint, with nothing cached; a null icon leaves
    // the canvas unpainted. The canvas handles no mouse events, so a press on a picture passes on
    // to the box and closes it.
    void paintEvent(QPaintEvent *) override
    {
        const QIcon icon = kindPicture(m_kind);
        if (icon.isNull())
            return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        // Width and height are scaled separately: the picture fills the canvas.
        painter.drawPixmap(rect(), icon.pixmap(size(), devicePixelRatioF()));
    }

private:
    int m_kind;
};

// Plain text shows the given string exactly as written, even if a translation holds markup
// characters.
QLabel *makeLabel(QWidget *parent, const char *name, int x, int y, int w, int h,
                  const QString &text)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(QLatin1String(name));
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignCenter);
    label->setGeometry(x, y, w, h);
    return label;
}

const char kNoticeLine[] = "\u00A9 2009-2026 The Quillet authors";

} // namespace

WAbout::WAbout(Platform &platform, QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint
                          | Qt::WindowMinimizeButtonHint)
    , m_platform(platform)
{
    Layout();
    _CreateControls0();
}

void WAbout::showModal(Platform &platform, QWidget *parent)
{
    // A nested call that arrives while exec() runs finds the box already shown and only brings it
    // to the front.
    if (s_current) {
        s_current->raise();
        s_current->activateWindow();
        return;
    }
    // The box lives in this stack frame. exec() blocks until the box closes, and leaving the scope
    // destroys it, which nulls s_current.
    WAbout box(platform, parent);
    s_current = &box;
    box.exec();
}

WAbout *WAbout::current()
{
    return s_current;
}

QString WAbout::mailLink()
{
    return QStringLiteral("mailto:") + QLatin1String(kMakerMailAddress)
           + QStringLiteral("?subject=Quillet 2.60");
}

QString WAbout::helpPageLink()
{
    // The language is read from the translated title. Only an exact "About" picks the English
    // page; every other translation gets the French one.
    const bool english = Translation::dc_About() == QLatin1String("About");
    return QStringLiteral("http://") + QLatin1String(kHelpPagesHost)
           + (english ? QStringLiteral("/Quillet/Quillet_en.html")
                      : QStringLiteral("/Quillet/Quillet_fr.html"));
}

void WAbout::Layout()
{
    setObjectName(QStringLiteral("WAbout"));
    setWindowTitle(Translation::dc_About());
    setModal(true);
    // The size is fixed because every child below is placed at absolute positions inside 412 by
    // 229 pixels.
    setFixedSize(412, 229);
}

void WAbout::_CreateControls0()
{
    auto *ok = new QPushButton(Translation::dc_OK(), this);
    ok->setObjectName(QStringLiteral("PushButton2"));
    ok->setGeometry(163, 189, 86, 20);
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &WAbout::PushButton2_Action);

    auto *canvas1 = new PictureCanvas(1, this);
    canvas1->setObjectName(QStringLiteral("Canvas1"));
    canvas1->setGeometry(20, 0, 118, 79);
    auto *canvas2 = new PictureCanvas(2, this);
    canvas2->setObjectName(QStringLiteral("Canvas2"));
    canvas2->setGeometry(274, 0, 118, 79);

    makeLabel(this, "Label2", 20, 91, 372, 20, QString::fromUtf8(kNoticeLine));
    makeLabel(this, "Label4", 40, 157, 332, 20, Translation::dc_MBS_PDF());

    // Return and Enter belong to OK, wherever the focus is.
    auto *mail = new QPushButton(QLatin1String(kMakerMailAddress), this);
    mail->setObjectName(QStringLiteral("BevelButton1"));
    mail->setGeometry(115, 123, 181, 22);
    mail->setAutoDefault(false);
    connect(mail, &QPushButton::clicked, this, &WAbout::BevelButton1_Action);

    makeLabel(this, "Label3", 143, 59, 126, 20, QStringLiteral("Version 2.75"));

    auto *name = new QPushButton(QStringLiteral("Quillet"), this);
    name->setObjectName(QStringLiteral("BevelButton2"));
    name->setGeometry(150, 22, 112, 26);
    name->setAutoDefault(false);
    QFont big = name->font();
    // The layout counts in pixels, so does the name's size.
    big.setPixelSize(18);
    name->setFont(big);
    connect(name, &QPushButton::clicked, this, &WAbout::BevelButton2_Action);
}

void WAbout::BevelButton1_Action()
{
    m_platform.openWithDefaultApp(mailLink());
}

void WAbout::BevelButton2_Action()
{
    m_platform.openWithDefaultApp(helpPageLink());
}

void WAbout::PushButton2_Action()
{
    close();
}

bool WAbout::Event_MouseDown(int, int)
{
    close();
    return false;
}

bool WAbout::Event_KeyDown(const QString &)
{
    close();
    return false;
}

// The buttons handle their own clicks, so only presses on the background, the labels the press
// passes through, or the pictures close the box. The point is passed on but not used.
void WAbout::mousePressEvent(QMouseEvent *event)
{
    const QPoint at = event->position().toPoint();
    Event_MouseDown(at.x(), at.y());
    event->accept();
}

// This replaces QDialog's own key handling, so Escape, Return and any other key that a focused
// child does not take closes the box through Event_KeyDown. The returned false is ignored.
void WAbout::keyPressEvent(QKeyEvent *event)
{
    Event_KeyDown(event->text());
    event->accept();
}
