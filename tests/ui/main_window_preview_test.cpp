#include "hand_measurer.h"
#include "main_window_test_fixture.h"

#include "ui/canvas.h"
#include "ui/main_window/preview_font_metrics.h"
#include "ui/main_window/stamp_preview_layout.h"

#include "core/number_format.h"
#include "core/translation.h"
#include "engine/convert_text.h"

#include <QCheckBox>
#include <QComboBox>
#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QTest>

#include <cmath>

using namespace quillet;
using quillet::test::HandMeasurer;

namespace {

PreviewTexts texts(const QString &number, double s0, std::initializer_list<QString> lines = {},
                   std::initializer_list<double> sizes = {})
{
    PreviewTexts t;
    t.number = number;
    t.sizes = {s0, 14, 12, 10, 10, 10, 10};
    std::size_t i = 1;
    for (const QString &line : lines)
        t.lines[i++] = line;
    i = 1;
    for (double s : sizes)
        t.sizes[i++] = s;
    return t;
}

// Measures with another measurer and counts the characters it was asked to
// measure: the work a layout does, whatever the machine's speed.
class CountingMeasurer final : public PreviewMeasurer
{
public:
    explicit CountingMeasurer(const PreviewMeasurer &real) : m_real(real) {}
    double width(const QString &text, double size) const override
    {
        measured += text.size();
        return m_real.width(text, size);
    }
    double ascent(double size) const override { return m_real.ascent(size); }
    double lineHeight(double size) const override { return m_real.lineHeight(size); }
    mutable qsizetype measured = 0;

private:
    const PreviewMeasurer &m_real;
};

int countKind(const PreviewLayout &l, PreviewShape::Kind kind)
{
    int n = 0;
    for (const PreviewShape &s : l.shapes)
        n += s.kind == kind;
    return n;
}

} // namespace

// ---- kind 1 -------------------------------------------------------------

TEST(PreviewKind1, EmptyStampWithAndWithoutFrame)
{
    HandMeasurer m;
    PreviewOptions o;
    PreviewLayout l = layoutKind1(texts({}, 20), o, m);
    EXPECT_DOUBLE_EQ(l.h_tampon, 15.0);
    EXPECT_TRUE(l.shapes.empty());

    o.fl_frame = true;
    l = layoutKind1(texts({}, 20), o, m);
    EXPECT_DOUBLE_EQ(l.h_tampon, 17.0);
    ASSERT_EQ(l.shapes.size(), 1u);
    const PreviewShape &frame = l.shapes[0];
    EXPECT_EQ(frame.kind, PreviewShape::Kind::Rectangle);
    EXPECT_DOUBLE_EQ(frame.width, 15.0);
    EXPECT_DOUBLE_EQ(frame.height, 15.0);
    EXPECT_DOUBLE_EQ(frame.y, 12.5);
    EXPECT_FALSE(frame.filled); // fl_cadre_tr starts True
    EXPECT_DOUBLE_EQ(l.width, 20.0);
}

TEST(PreviewKind1, NumberCircleAndOneLine)
{
    HandMeasurer m;
    m.fixed[QStringLiteral("7")] = 14.0;
    PreviewOptions o;
    PreviewLayout l = layoutKind1(texts(QStringLiteral("7"), 12), o, m);
    EXPECT_DOUBLE_EQ(l.h_tampon, 41.0);
    ASSERT_EQ(l.shapes.size(), 2u);
    EXPECT_EQ(l.shapes[0].kind, PreviewShape::Kind::Oval);
    EXPECT_DOUBLE_EQ(l.shapes[0].width, 24.0);
    EXPECT_DOUBLE_EQ(l.shapes[0].y, 22.0);
    EXPECT_TRUE(l.shapes[0].filled);
    EXPECT_DOUBLE_EQ(l.shapes[1].y, 22.0 + 0.75 * 12 / 2); // number in the middle

    l = layoutKind1(texts(QStringLiteral("7"), 12, {QStringLiteral("abc")}, {10}), o, m);
    ASSERT_EQ(l.shapes.size(), 3u);
    EXPECT_DOUBLE_EQ(l.shapes[2].y, 51.0);
    EXPECT_DOUBLE_EQ(l.h_tampon, 53.0);

    // A wide number gets a circle of half its width plus 5.
    m.fixed[QStringLiteral("1234")] = 40.0;
    l = layoutKind1(texts(QStringLiteral("1234"), 12), o, m);
    EXPECT_DOUBLE_EQ(l.shapes[0].width, 50.0);
}

TEST(PreviewKind1, LinesWithoutNumberAndWidestLine)
{
    HandMeasurer m;
    PreviewOptions o;
    // No number: the first line stands on 25; empty lines take no room.
    PreviewLayout l = layoutKind1(
        texts({}, 20, {QString(), QStringLiteral("ab"), QString(), QStringLiteral("abcd"),
                       QStringLiteral("#i")}, {14, 12, 10, 10, 10}),
        o, m);
    ASSERT_EQ(l.shapes.size(), 3u);
    EXPECT_DOUBLE_EQ(l.shapes[0].y, 25.0);
    EXPECT_DOUBLE_EQ(l.shapes[1].y, 25.0 + 12 + 2);
    EXPECT_EQ(l.idx_line_max, 4);

    // Equal widths: the first keeps the index; lines compare at their sizes.
    l = layoutKind1(texts({}, 20, {QStringLiteral("abcd"), QStringLiteral("abcd")}, {10, 10}), o, m);
    EXPECT_EQ(l.idx_line_max, 1);
    l = layoutKind1(texts({}, 20, {QStringLiteral("abcd"), QStringLiteral("abc")}, {10, 20}), o, m);
    EXPECT_EQ(l.idx_line_max, 2);
    // No line wider than the number: index 0.
    m.fixed[QStringLiteral("N")] = 100.0;
    l = layoutKind1(texts(QStringLiteral("N"), 20, {QStringLiteral("abcd")}, {10}), o, m);
    EXPECT_EQ(l.idx_line_max, 0);

    // With the frame the placement width is the widest text plus 20.
    o.fl_frame = true;
    l = layoutKind1(texts({}, 20, {QStringLiteral("abcd")}, {10}), o, m);
    EXPECT_DOUBLE_EQ(l.width, 20.0 + 20.0);
}

// ---- kind 2 -------------------------------------------------------------

TEST(PreviewKind2, InnerCircleSizedByBlockOrByText)
{
    HandMeasurer m;
    PreviewOptions o;
    // Sizes 12, 10, 10; no text wider than 44: diameter 2S = 64.
    PreviewTexts t = texts(QStringLiteral("1"), 12, {QString(), QString(), QStringLiteral("ab"),
                                                     QStringLiteral("cd")},
                           {14, 12, 10, 10});
    PreviewLayout l = layoutKind2(t, o, m);
    ASSERT_GE(l.shapes.size(), 2u);
    EXPECT_DOUBLE_EQ(l.shapes[1].width, 64.0);
    const double th = 1.2 * 14; // line 1's line height beats line 2's
    EXPECT_DOUBLE_EQ(l.h_tampon, 64.0 + 2 * (th + 6));
    EXPECT_DOUBLE_EQ(l.width, l.h_tampon);
    EXPECT_DOUBLE_EQ(l.shapes[0].width, l.h_tampon);
    EXPECT_EQ(l.idx_line_max, -1); // kind 2 leaves the widest index alone

    // A text 60 wide: m + 20 = 80.
    m.fixed[QStringLiteral("wide")] = 60.0;
    t.lines[3] = QStringLiteral("wide");
    l = layoutKind2(t, o, m);
    EXPECT_DOUBLE_EQ(l.shapes[1].width, 80.0);
}

TEST(PreviewKind2, ArcLinesAndEmptyLines)
{
    HandMeasurer m;
    PreviewOptions o;
    PreviewTexts t = texts(QStringLiteral("1"), 12,
                           {QStringLiteral("TOP"), QStringLiteral("BOTTOM"), QStringLiteral("x"),
                            QString()},
                           {14, 12, 10, 10});
    PreviewLayout l = layoutKind2(t, o, m);
    // Outer, inner, number, line 3, no line 4, then 3 + 6 characters.
    EXPECT_EQ(int(l.shapes.size()), 4 + 3 + 6);
    EXPECT_EQ(countKind(l, PreviewShape::Kind::Oval), 2);
    // The middle character of line 1 stands straight above the centre.
    const PreviewShape &o1 = l.shapes[5];
    EXPECT_EQ(o1.text, QStringLiteral("O"));
    EXPECT_NEAR(o1.x, 0.0, 1e-6);
    EXPECT_LT(o1.y, l.cy);
    EXPECT_NEAR(o1.rotation, 0.0, 1e-6);
    // Line 2 runs left to right under the bottom.
    const PreviewShape &b = l.shapes[7];
    const PreviewShape &m2 = l.shapes[12];
    EXPECT_EQ(b.text, QStringLiteral("B"));
    EXPECT_EQ(m2.text, QStringLiteral("M"));
    EXPECT_LT(b.x, m2.x);
    EXPECT_GT(b.y, l.cy);

    // No line 3: the number sits in the middle of the inner circle.
    t.lines[3].clear();
    l = layoutKind2(t, o, m);
    EXPECT_NEAR(l.shapes[2].y, l.cy + 0.75 * 12 / 2 - 2, 1e-9);
}

// ---- placement ---------------------------------------------------------

TEST(PreviewPlacement, HorizontalPlaces)
{
    const std::pair<int, double> cases[] = {{-2, 55}, {-1, 217.5}, {0, 380}, {1, 542.5},
                                            {2, 705}, {7, 380},    {-9, 380}};
    for (auto [pos, x] : cases)
        EXPECT_DOUBLE_EQ(previewX(pos, 100, 760), x) << pos;
}

TEST(PreviewPlacement, TurnsAboutTheStampsMiddle)
{
    PreviewLayout l;
    l.h_tampon = 40;
    l.width = 100;
    for (double angle : {0.0, 30.0, -45.0, 90.0}) {
        const PreviewPlacement p = placePreview(l, true, 0, 0, 12, angle, 760, 262);
        // The group point (0, hh) lands on (preview_x, delta_Y + hh).
        const double hh = 40 / 2.0 * 1.1;
        const double x = -hh * std::sin(p.phi) + p.dx;
        const double y = hh * std::cos(p.phi) + p.dy;
        EXPECT_NEAR(x, 380.0, 1e-9) << angle;
        EXPECT_NEAR(y, 12.0 + hh, 1e-9) << angle;
    }
    PreviewPlacement p = placePreview(l, true, 0, 1, 12, 0, 760, 262);
    EXPECT_DOUBLE_EQ(p.dy, 262 - 12 - 40 - 10);
    l.cy = 30;
    p = placePreview(l, false, 0, 1, 12, 45, 760, 262);
    EXPECT_DOUBLE_EQ(p.dy, 262 - 12 - 60);
}

// ---- the window's paint ------------------------------------------------

TEST_F(MainWindowTest, PaintMeasuresTheStamp)
{
    openWindow();
    window->Canvas1->grab();
    EXPECT_DOUBLE_EQ(window->h_tampon, 15.0);

    window->DataTF(0)->setText(QStringLiteral("1"));
    window->SizeTF(0)->setText(QStringLiteral("12"));
    window->Canvas1->grab();
    EXPECT_DOUBLE_EQ(window->h_tampon, 41.0);
    window->DataTF(1)->setText(QStringLiteral("A line"));
    window->SizeTF(1)->setText(QStringLiteral("10"));
    window->Canvas1->grab();
    EXPECT_DOUBLE_EQ(window->h_tampon, 53.0);
    EXPECT_EQ(programValues().idx_line_max, 1);

    window->CB_gd_rond->setChecked(true); // the frame, kind 1
    window->Canvas1->grab();
    EXPECT_DOUBLE_EQ(window->h_tampon, 55.0);

    // Kind 2 measures the seal and leaves the widest index alone.
    QTest::mouseClick(window->Canvas3, Qt::LeftButton, {}, QPoint(50, 40));
    window->Canvas1->grab();
    EXPECT_GT(window->h_tampon, 64.0);
    EXPECT_EQ(programValues().idx_line_max, 1);
}

TEST_F(MainWindowTest, PaintPlacesTheStampBySegment)
{
    openWindow();
    window->DataTF(1)->setText(QStringLiteral("Some line"));
    const PreviewFontMetrics metrics(settings().font_name);
    const double m = metrics.width(QStringLiteral("Some line"), 14);
    settings().pos_H = 2;
    window->Canvas1->grab();
    EXPECT_NEAR(window->lastPreviewX(), 760 - 5 - m / 2, 1e-9);
    settings().pos_H = -2;
    window->Canvas1->grab();
    EXPECT_NEAR(window->lastPreviewX(), m / 2 + 5, 1e-9);
}

// The stamp is drawn where the layout says: a filled black frame at the top
// left shows dark pixels there and none on the right.
TEST_F(MainWindowTest, PaintDrawsTheStampWhereItIsPlaced)
{
    openWindow();
    window->Label10->setText(QString());
    window->DataTF(0)->setText(QStringLiteral("8"));
    settings().pos_H = -2;
    const QImage image = window->Canvas1->grab().toImage();
    const double scale = image.width() / 760.0;
    auto darkIn = [&](int x0, int y0, int x1, int y1) {
        int dark = 0;
        for (int y = int(y0 * scale); y < int(y1 * scale); ++y)
            for (int x = int(x0 * scale); x < int(x1 * scale); ++x)
                dark += qGray(image.pixel(x, y)) < 128;
        return dark;
    };
    // Circle of radius 20 centred at (25, 30) for a number of size 20.
    EXPECT_GT(darkIn(0, 0, 60, 60), 20);
    EXPECT_EQ(darkIn(600, 0, 760, 40), 0);
}

TEST_F(MainWindowTest, ClickOnThePreviewBringsTheInstructionsBack)
{
    window->Label10->setText(QStringLiteral("Pdf file(s) created : \nx.pdf"));
    QTest::mouseClick(window->Canvas1, Qt::LeftButton);
    EXPECT_EQ(window->Label10->text(), Translation::dc_instructions());
}

TEST_F(MainWindowTest, AbsurdSizesNeitherCrashNorStall)
{
    openWindow();
    window->DataTF(0)->setText(QStringLiteral("12"));
    for (const char *size : {"1e308", "-50", "0", "abc", "nan", "99999999"}) {
        window->SizeTF(0)->setText(QString::fromLatin1(size));
        window->SizeTF(1)->setText(QString::fromLatin1(size));
        window->DataTF(1)->setText(QStringLiteral("line"));
        window->Canvas1->grab();
        EXPECT_TRUE(std::isfinite(window->h_tampon)) << size;
        EXPECT_LE(window->h_tampon, 4 * PreviewFontMetrics::kMaxSize) << size;
    }
}

TEST(PreviewFontMetricsTest, MeasuresInPointsAtFractionalSizes)
{
    const PreviewFontMetrics m(QStringLiteral("DejaVu Sans"));
    const double w10 = m.width(QStringLiteral("Hello world"), 10);
    const double w20 = m.width(QStringLiteral("Hello world"), 20);
    const double w105 = m.width(QStringLiteral("Hello world"), 10.5);
    EXPECT_GT(w10, 0.0);
    EXPECT_NEAR(w20 / w10, 2.0, 0.02);
    EXPECT_GT(w105, w10);
    EXPECT_LT(w105, w20);
    EXPECT_NEAR(m.ascent(20) / m.ascent(10), 2.0, 0.05);
    EXPECT_EQ(m.width(QStringLiteral("x"), 0), 0.0);
    EXPECT_EQ(m.width(QStringLiteral("x"), -3), 0.0);
}

// A line pasted along the ring, thousands of characters long: one shape
// per character, and the characters measured grow with the line, not with
// its square (measuring the text up to every character would stall the
// window). Work is counted, not timed.
TEST(PreviewKind2, AVeryLongArcLineIsMeasuredInWorkOfItsLength)
{
    const HandMeasurer hand;
    const CountingMeasurer m(hand);
    constexpr qsizetype kLength = 20000;
    PreviewTexts t = texts(QStringLiteral("1"), 12, {QString(kLength, QLatin1Char('w'))}, {14});
    const PreviewLayout l = layoutKind2(t, PreviewOptions(), m);
    EXPECT_EQ(l.shapes.size(), 4u + std::size_t(kLength));
    EXPECT_GE(m.measured, kLength);
    EXPECT_LE(m.measured, 3 * kLength);
}

// The stamping run reads what the last paint measured: the measures follow
// every edit even while the window is not on screen.
TEST_F(MainWindowTest, MeasurementsFollowEditsWhileThePreviewIsOffScreen)
{
    openWindow();
    ASSERT_FALSE(window->Canvas1->isVisible());
    window->DataTF(0)->setText(QStringLiteral("1"));
    window->SizeTF(0)->setText(QStringLiteral("12"));
    EXPECT_DOUBLE_EQ(window->h_tampon, 41.0);
    window->DataTF(2)->setText(QStringLiteral("a line wider than the number"));
    EXPECT_DOUBLE_EQ(window->h_tampon, 41.0 + 12 + 2);
    EXPECT_EQ(programValues().idx_line_max, 2);
    // A line of a placeholder alone shows "999" and takes its room.
    window->DataTF(4)->setText(QStringLiteral("#n"));
    EXPECT_DOUBLE_EQ(window->h_tampon, 41.0 + 12 + 2 + 10 + 2);
}

TEST_F(MainWindowTest, AClickOnAKindPictureLeavesTheFocusAlone)
{
    window->show();
    QApplication::setActiveWindow(window.get());
    window->DataTF(1)->setFocus();
    QApplication::processEvents();
    QTest::mouseClick(window->Canvas3, Qt::LeftButton, {}, QPoint(40, 40));
    EXPECT_EQ(settings().stamp_kind, 2);
    EXPECT_EQ(QApplication::focusWidget(), window->DataTF(1));
}

// ---- the cost of long lines ---------------------------------------------

namespace {

struct KeystrokeCase
{
    const char *name;
    int kind;
    int line;          // the stamp line typed into
    int maxShapings;   // texts shaped by the keystroke, at most
};

void PrintTo(const KeystrokeCase &c, std::ostream *os)
{
    *os << c.name;
}

class PreviewKeystroke : public MainWindowTest, public ::testing::WithParamInterface<KeystrokeCase>
{
protected:
    // Six lines of `length` characters, as pasted into the window.
    void fillLines(qsizetype length)
    {
        const QString sentence = QStringLiteral("Tribunal de commerce de Paris ");
        for (int i = 1; i <= 6; ++i) {
            QString line;
            while (line.size() < length)
                line += sentence;
            line.truncate(length);
            window->DataTF(i)->setText(line);
        }
    }

};

// What the stamp measures when every text is measured afresh.
PreviewLayout freshLayout(const Window1 &window)
{
    const StampSettings &s = programValues().StampSettings;
    const PreviewFontMetrics metrics(window.previewFontName());
    PreviewTexts t;
    t.number = window.DataTF(0)->text();
    t.sizes[0] = PreviewFontMetrics::usableSize(readFontSize(window.SizeTF(0)->text()));
    for (int i = 1; i <= 6; ++i) {
        t.lines[std::size_t(i)] =
            ConvertText(window.DataTF(i)->text(), QStringLiteral("999"), QStringLiteral("999"));
        t.sizes[std::size_t(i)] =
            PreviewFontMetrics::usableSize(readFontSize(window.SizeTF(i)->text()));
    }
    PreviewOptions o;
    o.fl_petit_rond = s.fl_petit_rond;
    o.fl_frame = s.fl_frame;
    o.fl_cadre_tr = s.fl_cadre_tr;
    o.fl_gd_rond = s.fl_gd_rond;
    return s.stamp_kind == 1 ? layoutKind1(t, o, metrics) : layoutKind2(t, o, metrics);
}

// A keystroke shapes the line it changed, once, whatever the other lines
// hold; a line the stamp kind does not show costs nothing. The measures the
// stamping run reads stay those of the texts as they are now.
TEST_P(PreviewKeystroke, ShapesOnlyWhatItChanged)
{
    const KeystrokeCase &c = GetParam();
    openWindow();
    settings().stamp_kind = c.kind;
    window->updateTF();
    window->DataTF(0)->setText(QStringLiteral("12"));
    fillLines(3000);
    window->Canvas1->grab();
    const std::int64_t before = window->previewTextCache().shapings();
    QTest::keyClick(window->DataTF(c.line), Qt::Key_Q);
    ASSERT_EQ(window->DataTF(c.line)->text().size(), 3001);
    const std::int64_t shaped = window->previewTextCache().shapings() - before;
    EXPECT_LE(shaped, c.maxShapings);
    const PreviewLayout fresh = freshLayout(*window);
    EXPECT_EQ(window->h_tampon, fresh.h_tampon);
    if (c.kind == 1) {
        EXPECT_EQ(programValues().idx_line_max, fresh.idx_line_max);
    }
    // Painted again unchanged: nothing more is shaped.
    window->Canvas1->grab();
    EXPECT_EQ(window->previewTextCache().shapings() - before, shaped);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, PreviewKeystroke,
    ::testing::Values(
        // Its width and its glyphs.
        KeystrokeCase{"Kind1Line1", 1, 1, 2}, KeystrokeCase{"Kind1Line6", 1, 6, 2},
        // The ring's line: its whole width, and the new character alone
        // (the others are known).
        KeystrokeCase{"Kind2RingLine", 2, 1, 2},
        // A centred line: its width and its glyphs.
        KeystrokeCase{"Kind2CentreLine", 2, 3, 2},
        // Not part of a seal.
        KeystrokeCase{"Kind2Line6", 2, 6, 0}),
    [](const auto &info) { return std::string(info.param.name); });

// The kept measures follow a change of size and of font as they follow the
// text: what the stamping run reads is what the texts measure now.
TEST_F(MainWindowTest, KeptMeasuresFollowTheSizeAndTheFont)
{
    openWindow();
    const int other = window->PopupMenuFont->findText(QStringLiteral("DejaVu Sans Mono"));
    ASSERT_GE(other, 0) << "the fonts the set-up installs";
    window->DataTF(0)->setText(QStringLiteral("12"));
    window->DataTF(1)->setText(QStringLiteral("a line wider than the number"));
    window->DataTF(2)->setText(QStringLiteral("iiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiii"));
    window->DataTF(3)->setText(QStringLiteral("iiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiii"));
    for (const int kind : {1, 2}) {
        SCOPED_TRACE(kind);
        settings().stamp_kind = kind;
        window->PopupMenuFont->setCurrentIndex(
            window->PopupMenuFont->findText(QStringLiteral("DejaVu Sans")));
        window->SizeTF(1)->setText(QStringLiteral("14"));
        window->SizeTF(2)->setText(QStringLiteral("12"));
        window->SizeTF(3)->setText(QStringLiteral("10"));
        window->updateTF();
        std::vector<double> heights;
        const auto expectFresh = [&](const char *after) {
            SCOPED_TRACE(after);
            window->Canvas1->grab();
            const PreviewLayout fresh = freshLayout(*window);
            EXPECT_EQ(window->h_tampon, fresh.h_tampon);
            if (kind == 1) {
                EXPECT_EQ(programValues().idx_line_max, fresh.idx_line_max);
            }
            heights.push_back(window->h_tampon);
        };
        expectFresh("start");
        window->SizeTF(2)->setText(QStringLiteral("9"));
        window->SizeTF(3)->setText(QStringLiteral("31"));
        expectFresh("sizes");
        window->PopupMenuFont->setCurrentIndex(other);
        ASSERT_EQ(settings().font_name, QStringLiteral("DejaVu Sans Mono"));
        expectFresh("font");
        if (kind == 2) {
            // The seal's size follows the widths: each change shows.
            EXPECT_NE(heights[1], heights[0]);
            EXPECT_NE(heights[2], heights[1]);
        }
    }
}

// Glyphs that cannot reach the visible area are left out of the drawing; the
// picture is the same as with all of them, however the painter is turned.
TEST(PreviewFontMetricsTest, LeavingOutUnseenGlyphsChangesNoPixel)
{
    const QString family = QStringLiteral("DejaVu Sans");
    QString text;
    while (text.size() < 4000)
        text += QStringLiteral("Tribunal de commerce ✓ ");
    for (const double angle : {0.0, 30.0, 90.0, 181.0}) {
        SCOPED_TRACE(angle);
        QImage images[2];
        for (int i = 0; i < 2; ++i) {
            images[i] = QImage(300, 200, QImage::Format_RGB32);
            images[i].fill(Qt::white);
            QPainter painter(&images[i]);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setPen(Qt::black);
            painter.translate(150, 100);
            painter.rotate(angle);
            const std::optional<QRectF> visible =
                i == 0 ? std::optional<QRectF>(QRectF(0, 0, 300, 200)) : std::nullopt;
            ASSERT_TRUE(PreviewFontMetrics(family).drawText(painter, QPointF(-20000, 8), text, 18,
                                                            visible));
        }
        EXPECT_TRUE(images[0] == images[1]);
        int ink = 0;
        for (int y = 0; y < 200; ++y)
            for (int x = 0; x < 300; ++x)
                ink += qGray(images[0].pixel(x, y)) < 128;
        EXPECT_GT(ink, 200);
    }
}

} // namespace
