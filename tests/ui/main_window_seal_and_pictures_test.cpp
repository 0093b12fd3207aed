// The seal's centre block and ring measured to the unit, the kind pictures'
// frame and stretch, and the window's background after a height change.

#include "hand_measurer.h"
#include "main_window_test_fixture.h"

#include "app/menubar1.h"
#include "app/pictures.h"
#include "ui/main_window/stamp_preview_layout.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include <cmath>

using namespace quillet;
using quillet::test::HandMeasurer;

namespace {

// Number "1" at 12; lines 1 to 4 at 14, 12, 10, 10.
PreviewTexts seal(const QString &num, const QString &l1, const QString &l2, const QString &l3,
                  const QString &l4)
{
    PreviewTexts t;
    t.number = num;
    t.lines[1] = l1;
    t.lines[2] = l2;
    t.lines[3] = l3;
    t.lines[4] = l4;
    t.sizes = {12, 14, 12, 10, 10, 10, 10};
    return t;
}

constexpr double kUp = 4.7123889804;
constexpr double kDown = 1.5707963268;

} // namespace

// By hand: a0 = 9, a4 = 7.5, h4 = 12, gap 9 + 4.5 + 2 = 15.5; the ring takes
// line 1's height 16.8 (ascent 10.5), so everything moves down by 22.8.
TEST(SealLayout, CentreBlockBaselinesAndCircles)
{
    HandMeasurer m;
    PreviewOptions o;
    struct Case
    {
        const char *what;
        PreviewTexts texts;
        double inner, cy, number, line3, line4; // line4 < 0: no line-4 shape
    };
    m.fixed[QStringLiteral("wide")] = 60.0;
    const Case cases[] = {
        // S = 32, block sized: m = 44, T = s4 = 10; b3 27.5, bn 43, b4 58.5,
        // c = (43 + 27.5 + 58.5 - 7.5) / 3 = 40.5.
        {"full block", seal("1", "", "", "ab", "cd"), 64, 63.3, 65.8, 50.3, 81.3},
        // No line 4: S = 22, m = 24; c = (43 + 27.5 - 7.5) / 2 = 31.5.
        {"no line 4", seal("1", "", "", "ab", ""), 44, 54.3, 65.8, 50.3, -1},
        // No number: line 4 takes the number's baseline; the circle stays.
        {"no number", seal("", "", "", "ab", "cd"), 64, 63.3, 65.8, 50.3, 65.8},
        // Line 3 60 wide: m + 20 = 80 > 64, T = 30 + 10 - 12 = 28; b3 45.5,
        // bn 61, b4 76.5, c = 58.5.
        {"wide line 3", seal("1", "", "", "wide", "cd"), 80, 81.3, 83.8, 68.3, 99.3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const PreviewLayout l = layoutKind2(c.texts, o, m);
        ASSERT_GE(l.shapes.size(), 4u);
        EXPECT_NEAR(l.cy, c.cy, 1e-9);
        EXPECT_NEAR(l.shapes[1].width, c.inner, 1e-9);
        EXPECT_NEAR(l.shapes[1].y, c.cy, 1e-9);
        EXPECT_NEAR(l.shapes[0].width, c.inner + 2 * 22.8, 1e-9);
        EXPECT_NEAR(l.shapes[0].y, c.cy, 1e-9);
        EXPECT_NEAR(l.h_tampon, c.inner + 2 * 22.8, 1e-9);
        EXPECT_NEAR(l.width, l.h_tampon, 1e-9);
        EXPECT_NEAR(l.shapes[2].y, c.number, 1e-9);
        EXPECT_NEAR(l.shapes[3].y, c.line3, 1e-9);
        if (c.line4 < 0) {
            EXPECT_EQ(l.shapes.size(), 4u);
        } else {
            ASSERT_EQ(l.shapes.size(), 5u);
            EXPECT_NEAR(l.shapes[4].y, c.line4, 1e-9);
            EXPECT_DOUBLE_EQ(l.shapes[4].size, 10.0);
        }
    }

    // The ring's height comes from both size fields, text or not: line 2
    // at 20 is 24 high and widens the ring to 30 on each side.
    PreviewTexts tall = seal("1", "", "", "ab", "cd");
    tall.sizes[2] = 20;
    const PreviewLayout l = layoutKind2(tall, o, m);
    EXPECT_NEAR(l.h_tampon, 64 + 2 * 30.0, 1e-9);
    EXPECT_NEAR(l.cy, 40.5 + 30.0, 1e-9);
    EXPECT_EQ(l.shapes.size(), 5u);
}

// Each character of an arc line sits on the middle of its own advance.
TEST(SealLayout, ArcCharactersStandOnTheirCircles)
{
    HandMeasurer m;
    PreviewOptions o;
    const PreviewLayout r = layoutKind2(seal("1", "TOP", "BOTTOM", "ab", "cd"), o, m);
    ASSERT_EQ(r.shapes.size(), 5u + 3u + 6u);
    const double cy = 63.3;
    // Line 1: r1 = 32 + 3 + (16.8 - 10.5) = 41.3, 21 wide; "T" covers 0 to 7.
    const double r1 = 41.3;
    double theta = kUp - 21.0 / (2 * r1) + (0.0 + 7.0) / (2 * r1);
    const PreviewShape &t = r.shapes[5];
    EXPECT_EQ(t.text, QStringLiteral("T"));
    EXPECT_NEAR(t.x, r1 * std::cos(theta), 1e-9);
    EXPECT_NEAR(t.y, cy + r1 * std::sin(theta), 1e-9);
    EXPECT_NEAR(t.rotation, theta - kUp, 1e-9);
    EXPECT_DOUBLE_EQ(t.size, 14.0);
    // "P", the last: 14 to 21.
    theta = kUp - 21.0 / (2 * r1) + (14.0 + 21.0) / (2 * r1);
    EXPECT_NEAR(r.shapes[7].x, r1 * std::cos(theta), 1e-9);
    EXPECT_NEAR(r.shapes[7].rotation, theta - kUp, 1e-9);

    // Line 2: r2 = 32 + 3 + ascent(12) = 44, 36 wide; "B" covers 0 to 6.
    const double r2 = 44.0;
    theta = kDown + 36.0 / (2 * r2) - (0.0 + 6.0) / (2 * r2);
    const PreviewShape &b = r.shapes[8];
    EXPECT_EQ(b.text, QStringLiteral("B"));
    EXPECT_NEAR(b.x, r2 * std::cos(theta), 1e-9);
    EXPECT_NEAR(b.y, cy + r2 * std::sin(theta), 1e-9);
    EXPECT_NEAR(b.rotation, theta - kDown, 1e-9);
    EXPECT_LT(b.x, 0.0);
}

namespace {

// A picture of one colour, 20 x 10, as the 1x file of both kinds.
class OnePictureFolder
{
public:
    explicit OnePictureFolder(QColor colour)
    {
        QImage image(20, 10, QImage::Format_RGB32);
        image.fill(colour);
        for (const char *name : {"type1.png", "type2.png"})
            image.save(QDir(dir.path()).filePath(QLatin1String(name)));
        setPictureLocator([this](const QString &name) {
            const QString path = QDir(dir.path()).filePath(name);
            return QFile::exists(path) ? path : QString();
        });
        quillet::startup::install_window_pictures();
    }
    ~OnePictureFolder() { setPictureLocator({}); }

private:
    QTemporaryDir dir;
};

bool isFrameGrey(const QImage &image, int x, int y)
{
    const QColor c = image.pixelColor(x, y);
    return c.red() == 122 && c.green() == 122 && c.blue() == 122;
}

} // namespace

TEST_F(MainWindowTest, KindPicturesAreStretchedAndFramedForTheKindInForce)
{
    openWindow();
    OnePictureFolder pictures(QColor(200, 0, 0));
    auto frameOn = [](Canvas *canvas) {
        const QImage image = canvas->grab().toImage();
        const int h = image.height();
        return isFrameGrey(image, 0, h / 2) && isFrameGrey(image, image.width() - 1, h / 2);
    };
    for (std::int64_t kind : {1, 2, 3}) {
        SCOPED_TRACE(kind);
        settings().stamp_kind = kind;
        EXPECT_EQ(frameOn(window->Canvas2), kind == 1);
        EXPECT_EQ(frameOn(window->Canvas3), kind == 2);
    }
    // A 2:1 picture fills the whole 118 x 79 canvas, corners included.
    const QImage image = window->Canvas3->grab().toImage();
    const double scale = image.width() / 118.0;
    for (QPoint p : {QPoint(4, 4), QPoint(113, 4), QPoint(4, 74), QPoint(113, 74)}) {
        const QColor c = image.pixelColor(int(p.x() * scale), int(p.y() * scale));
        EXPECT_EQ(c, QColor(200, 0, 0)) << p.x() << "," << p.y();
    }
}

// Choosing the kind already in force still brings the controls in line.
TEST_F(MainWindowTest, ChoosingTheKindInForceRefreshesTheControls)
{
    openWindow();
    window->TextField3->setText(QStringLiteral("7.9"));
    EXPECT_EQ(settings().delta_Y, 7);
    QTest::mouseClick(window->Canvas2, Qt::LeftButton, {}, QPoint(50, 40));
    EXPECT_EQ(settings().stamp_kind, 1);
    EXPECT_EQ(window->TextField3->text(), QStringLiteral("7"));
}

// A press on one kind picture released over the other chooses nothing.
TEST_F(MainWindowTest, APressReleasedOverTheOtherPictureChoosesNothing)
{
    openWindow();
    window->show();
    QApplication::processEvents();
    QTest::mousePress(window->Canvas3, Qt::LeftButton, {}, QPoint(50, 40));
    // Canvas2 lies 91 pixels above Canvas3.
    QTest::mouseRelease(window->Canvas3, Qt::LeftButton, {}, QPoint(50, 40 - 91));
    EXPECT_EQ(settings().stamp_kind, 1);
}

TEST_F(MainWindowTest, ATallerWindowIsGreyToItsBottomAndKeepsItsControlsInPlace)
{
    window->show();
    QApplication::processEvents();
    const QRect before[] = {placeOf(window->GroupBox2), placeOf(window->TextField2),
                            placeOf(window->PopupMenuFont), placeOf(window->GroupBox3),
                            placeOf(window->DataTF(6))};
    window->setContentHeight(900);
    QApplication::processEvents();
    const QRect after[] = {placeOf(window->GroupBox2), placeOf(window->TextField2),
                           placeOf(window->PopupMenuFont), placeOf(window->GroupBox3),
                           placeOf(window->DataTF(6))};
    for (std::size_t i = 0; i < std::size(before); ++i)
        EXPECT_EQ(before[i], after[i]) << i;

    const QImage image = window->centralWidget()->grab().toImage();
    const double scale = image.width() / 800.0;
    ASSERT_GE(image.height(), int(899 * scale));
    // Left of the preview, near the new bottom edge: the window's grey.
    EXPECT_EQ(image.pixelColor(int(5 * scale), int(895 * scale)), QColor(220, 220, 220));
    EXPECT_EQ(image.pixelColor(int(790 * scale), int(895 * scale)), QColor(220, 220, 220));
}

// The open-afterwards box shows the setting in force after a refresh too
// (after loading stamp data), not only as the window opens: a box left
// ticked over a loaded "no" would promise a display that never comes.
TEST_F(MainWindowTest, TheDisplayBoxFollowsTheSettingAtEveryRefresh)
{
    openWindow();
    ASSERT_TRUE(window->CB_display_stampedPDF->isChecked());
    settings().fl_display_stampedPDF = false;
    window->updateUI();
    EXPECT_FALSE(window->CB_display_stampedPDF->isChecked());
    EXPECT_FALSE(settings().fl_display_stampedPDF);
    settings().fl_display_stampedPDF = true;
    window->updateUI();
    EXPECT_TRUE(window->CB_display_stampedPDF->isChecked());
}

// The instruction lines keep to the side away from the stamp, the sample
// text to the stamp's band.
TEST_F(MainWindowTest, InstructionLinesAndSampleTextByVerticalPlace)
{
    openWindow();
    window->Label10->setText(QStringLiteral("WWWWWWWW"));
    settings().delta_Y = 20;
    struct Case
    {
        std::int64_t posV;
        int instrTop, instrBottom; // rows around the instruction baseline
        int sampleTop, sampleBottom; // rows around the sample's baseline
    };
    // H = 262: instructions on 146 or 35; the sample on 20 + 60 = 80 or
    // 262 - 60 - 20 = 182.
    const Case cases[] = {{0, 134, 147, 68, 81}, {1, 23, 36, 170, 183}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.posV);
        settings().pos_V = c.posV;
        const QImage image = window->Canvas1->grab().toImage();
        const double scale = image.width() / 760.0;
        auto dark = [&](int x0, int x1, int y0, int y1) {
            int n = 0;
            for (int y = int(y0 * scale); y < int(y1 * scale); ++y)
                for (int x = int(x0 * scale); x < int(x1 * scale); ++x)
                    n += qGray(image.pixel(x, y)) < 128;
            return n;
        };
        // The instruction line, centred on 380, short of the sample's ends.
        EXPECT_GT(dark(340, 420, c.instrTop, c.instrBottom), 20);
        const int otherInstr = c.posV == 0 ? 23 : 134;
        EXPECT_EQ(dark(340, 420, otherInstr, otherInstr + 13), 0);
        // The sample text, from well left of the centre.
        EXPECT_GT(dark(100, 300, c.sampleTop, c.sampleBottom), 20);
        const int otherSample = c.posV == 0 ? 170 : 68;
        EXPECT_EQ(dark(100, 300, otherSample, otherSample + 13), 0);
    }
}

// One menu bar: the window shows the application's, so a check mark set by
// the application's command is the one the window shows, and the window's
// commands are bound on it.
TEST_F(MainWindowTest, TheWindowShowsTheApplicationsMenuBar)
{
    MenuBar1 *bar = MenuBar1::instance();
    ASSERT_EQ(window->menuBar(), bar);
    QAction *list = bar->item(QStringLiteral("EditListPieces"));
    ASSERT_NE(list, nullptr);
    list->setChecked(true);
    const QList<QAction *> shown = window->menuBar()->findChildren<QAction *>(
        QStringLiteral("EditListPieces"));
    ASSERT_FALSE(shown.isEmpty());
    EXPECT_TRUE(shown.first()->isChecked());
    list->setChecked(false);

    // "LoadStampData" reaches this window's handler: its open dialog comes.
    platform.expectOpenFiles({});
    bar->item(QStringLiteral("LoadStampData"))->trigger();
}
