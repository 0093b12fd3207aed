// The kind 2 seal against a recording layer with fixed metrics (see
// stamp_recording_pdf.h): width 0.5 * size per character, height 0.75 * size,
// descent -0.25 * size, on a 600 x 800 page. Expected values are worked out
// by hand from those metrics.

#include "engine/geometry.h"
#include "engine/stamp_drawing.h"

#include "stamp_recording_pdf.h"

#include <gtest/gtest.h>

#include <cmath>

namespace quillet {
namespace {

using test::RecordingPdf;
// Points go through the turning helper even at angle 0: equal up to rounding.
constexpr double kTol = 1e-6;

constexpr Colour kBlue = 0x0000FF;
constexpr double kPi = 3.1415926536;

class StampKind2 : public testing::Test
{
protected:
    void SetUp() override
    {
        fields.settings.stamp_kind = 2;
        // Number "12" at 20; "TOP" at 10 on the top arc, "BOT" at 12 below,
        // "MID" at 10 in the middle, no line 4.
        fields.texts = {"ignored", "TOP", "BOT", "MID", "", "line5", "line6"};
        fields.sizes = {20, 10, 12, 10, 10, 10, 10};
    }

    RecordingPdf &draw(const QString &number = QStringLiteral("12"), int lastPage = 1,
                       int pageCount = 1, int page = 1)
    {
        pdfs.push_back(std::make_unique<RecordingPdf>());
        RecordingPdf &pdf = *pdfs.back();
        pdf.ascentFactor = ascent;
        pdf.descentFactor = -0.25;
        do_tampon2(pdf, fields, h, number, kBlue, lastPage, pageCount, page);
        return pdf;
    }

    // The texts written along an arc: one character each, at radius R.
    static std::vector<RecordingPdf::Text> charsAt(const RecordingPdf &pdf, double cx, double cy,
                                                   double R)
    {
        std::vector<RecordingPdf::Text> out;
        for (const auto &t : pdf.texts)
            if (t.text.toUcs4().size() == 1 && std::fabs(Distance(cx, cy, t.x, t.y) - R) < 1e-6)
                out.push_back(t);
        return out;
    }

    StampFields fields;
    int h = 0;
    double ascent = 0.75;
    std::vector<std::unique_ptr<RecordingPdf>> pdfs;
};

// H0 15, W0 20, H3 7.5, W3 15, Hs 22.5, Wmax 20, S 12:
// 40 > 45 fails, so D = (22.5 + 12 + 6) * 2 = 81; centre (300, 734.5).
TEST_F(StampKind2, CirclesAndMiddleBlock)
{
    RecordingPdf &pdf = draw();
    ASSERT_EQ(pdf.circles.size(), 2u);
    EXPECT_NEAR(pdf.circles[0].x, 300, kTol);
    EXPECT_NEAR(pdf.circles[0].y, 734.5, kTol);
    EXPECT_DOUBLE_EQ(pdf.circles[0].radius, 40.5);
    EXPECT_DOUBLE_EQ(pdf.circles[1].radius, 22.5);
    EXPECT_EQ(pdf.circles[0].mode, 4); // defaults: transparent outer ring
    EXPECT_EQ(pdf.circles[1].mode, 5); // white inner disc
    EXPECT_EQ(pdf.circles[1].fill, 0xFFFFFFu);
    EXPECT_EQ(pdf.circles[1].stroke, kBlue);

    // Every text in the stamp colour, the middle ones once each.
    for (const auto &t : pdf.texts)
        EXPECT_EQ(t.fill, kBlue);
    ASSERT_GE(pdf.texts.size(), 2u);
    EXPECT_EQ(pdf.texts[0].text, "MID");
    EXPECT_NEAR(pdf.texts[0].x, 292.5, kTol);
    EXPECT_NEAR(pdf.texts[0].y, 735.75, kTol);
    EXPECT_EQ(pdf.texts[1].text, "12");
    EXPECT_NEAR(pdf.texts[1].x, 290, kTol);
    EXPECT_NEAR(pdf.texts[1].y, 713.25, kTol);
    // Three characters per arc, nothing of lines 5 and 6 or the number field.
    EXPECT_EQ(pdf.texts.size(), 2u + 3u + 3u);
    for (const auto &t : pdf.texts)
        EXPECT_FALSE(t.text.startsWith("line") || t.text == "ignored");

    // Line width after the circles; the font last set is line 2's.
    EXPECT_LT(pdf.ops.lastIndexOf("DrawCircle"), pdf.ops.indexOf("SetLineWidth"));
    EXPECT_DOUBLE_EQ(pdf.fontSizes.back(), 12);
}

TEST_F(StampKind2, DiameterRule)
{
    const struct { QString line3; double D; } cases[] = {
        {"ABCDE", 81},  // Wmax + 20 = 45 = 2 Hs: the tie takes the height
        {"ABCDEF", 86}, // 50 > 45: (30 + 20) + (6 + 12) * 2
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line3.toStdString());
        fields.texts[3] = c.line3;
        RecordingPdf &pdf = draw();
        EXPECT_DOUBLE_EQ(pdf.circles[0].radius, c.D / 2);
        EXPECT_DOUBLE_EQ(pdf.circles[1].radius, c.D / 2 - 18);
        EXPECT_NEAR(pdf.circles[0].y, 775 - c.D / 2, kTol);
    }
}

TEST_F(StampKind2, LineFourRaisesTheBlockAndEmptyLineThreeRestartsIt)
{
    // Line 4 "XY": Hs 30, D 96, centre y 727; line 3 raised by H0 / 3 = 5.
    fields.texts[4] = "XY";
    RecordingPdf &pdf = draw();
    EXPECT_DOUBLE_EQ(pdf.circles[0].radius, 48);
    ASSERT_GE(pdf.texts.size(), 3u);
    EXPECT_NEAR(pdf.texts[0].y, 737, kTol);
    EXPECT_NEAR(pdf.texts[1].y, 714.5, kTol);
    EXPECT_EQ(pdf.texts[2].text, "XY");
    EXPECT_NEAR(pdf.texts[2].x, 295, kTol);
    EXPECT_NEAR(pdf.texts[2].y, 704.5, kTol);

    // An empty line 3 is written as a space; the number then starts from
    // cy + H3 + H4 / 2 = 738.25, whatever the raise.
    fields.texts[3] = "";
    RecordingPdf &empty3 = draw();
    EXPECT_EQ(empty3.texts[0].text, " ");
    EXPECT_NEAR(empty3.texts[0].x, 297.5, kTol);
    EXPECT_NEAR(empty3.texts[1].y, 738.25 - 5 - 15 - 3, kTol);
}

TEST_F(StampKind2, EmptyNumberAndEmptyArcs)
{
    fields.texts[1] = "";
    fields.texts[2] = "";
    RecordingPdf &pdf = draw(QString());
    // Measured as a space (H0 15, W0 10): same diameter as before.
    EXPECT_DOUBLE_EQ(pdf.circles[0].radius, 40.5);
    // Nothing visible but "MID": the number is written empty, no arc text.
    QStringList written;
    for (const auto &t : pdf.texts)
        written << t.text;
    EXPECT_EQ(written, (QStringList{"MID", ""}));
}

TEST_F(StampKind2, FillModes)
{
    const struct { bool gd, petit; int outer, inner; } cases[] = {
        {true, false, 4, 5}, {true, true, 4, 4}, {false, false, 5, 5}, {false, true, 5, 4},
    };
    for (const auto &c : cases) {
        fields.settings.fl_gd_rond = c.gd;
        fields.settings.fl_petit_rond = c.petit;
        RecordingPdf &pdf = draw();
        EXPECT_EQ(pdf.circles[0].mode, c.outer);
        EXPECT_EQ(pdf.circles[1].mode, c.inner);
    }
}

TEST_F(StampKind2, PositionsOnThePage)
{
    const struct { std::int64_t posH, posV; int h; double cx, cy; } cases[] = {
        {-2, 0, 0, 65.5, 734.5},   {-1, 0, 0, 182.75, 734.5}, {0, 0, 0, 300, 734.5},
        {1, 0, 0, 417.25, 734.5},  {2, 0, 0, 534.5, 734.5},   {7, 0, 0, 300, 734.5},
        {0, 1, 0, 300, -15.5},     // bottom, h 0: hangs below the page edge
        {0, 1, 37, 300, 21.5},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.posH << " " << c.posV << " " << c.h);
        fields.settings.pos_H = c.posH;
        fields.settings.pos_V = c.posV;
        h = c.h;
        RecordingPdf &pdf = draw();
        EXPECT_NEAR(pdf.circles[0].x, c.cx, kTol);
        EXPECT_NEAR(pdf.circles[0].y, c.cy, kTol);
    }
}

TEST_F(StampKind2, ArcsAreCentredAndReadUpright)
{
    RecordingPdf &pdf = draw();
    const double cx = 300, cy = 734.5;
    // Top: R1 = (40.5 - 4) - 7.5 - 2.5 = 26.5, width 15, characters 5 wide.
    // Bottom: R2 = (40.5 - 3) + 3 = 40.5, width 18, characters 6 wide.
    const struct { double R, w, wc; QString text; bool top; } arcs[] = {
        {26.5, 15, 5, "TOP", true},
        {40.5, 18, 6, "BOT", false},
    };
    for (const auto &arc : arcs) {
        SCOPED_TRACE(arc.text.toStdString());
        const auto chars = charsAt(pdf, cx, cy, arc.R);
        ASSERT_EQ(chars.size(), 3u);
        // The first character starts half the text's arc to the left.
        const double half = arc.w / (2 * arc.R);
        EXPECT_NEAR(chars[0].x, cx - arc.R * std::sin(half), 1e-9);
        EXPECT_NEAR(chars[0].y, arc.top ? cy + arc.R * std::cos(half)
                                        : cy - arc.R * std::cos(half), 1e-9);
        for (std::size_t k = 0; k < 3; ++k) {
            EXPECT_EQ(chars[k].text, arc.text.mid(qsizetype(k), 1));
            if (k > 0) {
                EXPECT_GT(chars[k].x, chars[k - 1].x); // left to right
            }
            // Turned to the tangent at the character's middle; the middle
            // character stands upright.
            const double offset = ((double(k) + 0.5) * arc.wc - arc.w / 2) / arc.R;
            EXPECT_NEAR(chars[k].angle, (arc.top ? -offset : offset) * 180 / kPi, 1e-6);
        }
        EXPECT_NEAR(chars[1].angle, 0, 1e-6);
    }
}

TEST_F(StampKind2, QuarterTurnTurnsEverythingClockwise)
{
    RecordingPdf &flat = draw();
    fields.settings.stamp_angle = 90;
    RecordingPdf &turned = draw();
    ASSERT_EQ(flat.texts.size(), turned.texts.size());
    const double cx = 300, cy = 734.5;
    for (std::size_t i = 0; i < flat.texts.size(); ++i) {
        SCOPED_TRACE(i);
        const auto &a = flat.texts[i];
        const auto &b = turned.texts[i];
        EXPECT_EQ(a.text, b.text);
        // (dx, dy) becomes (dy, -dx) about the centre.
        EXPECT_NEAR(b.x - cx, a.y - cy, 1e-6);
        EXPECT_NEAR(b.y - cy, -(a.x - cx), 1e-6);
        EXPECT_NEAR(b.angle, a.angle - 90, 1e-6);
    }
    // The circles do not move.
    EXPECT_NEAR(turned.circles[0].x, cx, kTol);
    EXPECT_NEAR(turned.circles[0].y, cy, kTol);
}

TEST_F(StampKind2, PagePlaceholders)
{
    // Line 3 is measured with "#i" as the last page, so the seal keeps one
    // size; lines 1 to 4 print the page being stamped.
    fields.texts[1] = "P#i";
    fields.texts[3] = "ABCDEFGH #i/#n"; // "... 12/12" measured, 70 wide: D = 90 + 36
    RecordingPdf &page3 = draw("12", 12, 12, 3);
    RecordingPdf &page12 = draw("12", 12, 12, 12);
    EXPECT_DOUBLE_EQ(page3.circles[0].radius, 63);
    EXPECT_DOUBLE_EQ(page12.circles[0].radius, 63);
    EXPECT_EQ(page3.texts[0].text, "ABCDEFGH 3/12");
    EXPECT_NEAR(page3.texts[0].x, 300 - 32.5, kTol);
    // "P3" on the top arc: two characters.
    EXPECT_EQ(page3.texts[2].text, "P");
    EXPECT_EQ(page3.texts[3].text, "3");
    EXPECT_EQ(page12.texts[3].text, "1");
    EXPECT_EQ(page12.texts[4].text, "2");
}

TEST_F(StampKind2, CharactersOutsideTheBasicPlaneStayWhole)
{
    fields.texts[1] = QString::fromUtf8("A\xF0\x9F\x98\x80" "B"); // A, an emoji, B
    RecordingPdf &pdf = draw();
    const auto chars = charsAt(pdf, 300, 734.5, 26.5);
    ASSERT_EQ(chars.size(), 3u);
    EXPECT_EQ(chars[1].text, QString::fromUtf8("\xF0\x9F\x98\x80"));
}

// A font taller than its size (ascent 1.0 + descent 0.25) with a large line-1
// size leaves the top arc no radius: R1 = 32 + 200 - 250 < 0, or exactly 0 at
// size 128. That arc is left out; the rest of the seal is drawn, and nothing
// that is not finite reaches the layer.
TEST_F(StampKind2, TopArcWithoutRadiusIsLeftOut)
{
    ascent = 1.0;
    for (double size1 : {128.0, 200.0}) {
        SCOPED_TRACE(size1);
        fields.sizes[1] = size1;
        RecordingPdf &pdf = draw();
        EXPECT_TRUE(pdf.allNumbersFinite());
        QStringList written;
        for (const auto &t : pdf.texts)
            written << t.text;
        EXPECT_EQ(written, (QStringList{"MID", "12", "B", "O", "T"}));
        EXPECT_EQ(pdf.circles.size(), 2u);
    }
    // Just above zero the arc is set (and finite), however tightly it winds.
    fields.sizes[1] = 127;
    RecordingPdf &tight = draw();
    EXPECT_TRUE(tight.allNumbersFinite());
    EXPECT_EQ(tight.texts.size(), 2u + 3u + 3u);
}

TEST_F(StampKind2, ZeroSizeOnAnEmptyArcLine)
{
    // Lines 1 and 2 both empty with size 0: the ring is 6 wide.
    fields.texts[1] = "";
    fields.texts[2] = "";
    fields.sizes[1] = 0;
    fields.sizes[2] = 0;
    RecordingPdf &pdf = draw();
    EXPECT_DOUBLE_EQ(pdf.circles[0].radius, 22.5 + 6);
    EXPECT_EQ(pdf.texts.size(), 2u);
    EXPECT_TRUE(pdf.allNumbersFinite());
}

} // namespace
} // namespace quillet
