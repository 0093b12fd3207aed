// The kind 1 stamp against a recording layer with fixed metrics (see
// stamp_recording_pdf.h): width 0.5 * size per character, height 0.75 * size,
// descent -0.25 * size. The expected coordinates below are worked out by hand
// from those metrics on a 600 x 800 page.

#include "engine/geometry.h"
#include "engine/stamp_drawing.h"

#include "stamp_recording_pdf.h"

#include <gtest/gtest.h>

namespace quillet {
namespace {

using test::RecordingPdf;
// Points go through the turning helper even at angle 0: equal up to rounding.
constexpr double kTol = 1e-6;

constexpr Colour kRed = 0xFF0000;
constexpr Colour kWhite = 0xFFFFFF;

class StampKind1 : public testing::Test
{
protected:
    void SetUp() override
    {
        pdf.ascentFactor = 0.75;
        pdf.descentFactor = -0.25;
        fields.settings.font_pdf = QStringLiteral("Liberation Sans");
        fields.settings.font_style = 7;
        // Number "12" at 20, line 1 "AB" and line 3 "CDEF" at 10.
        fields.texts = {"12", "AB", "", "CDEF", "", "", ""};
        fields.sizes = {20, 10, 10, 10, 10, 10, 10};
        fields.idx_line_max = 3;
    }

    void draw(const QString &number = QStringLiteral("12"), int lastPage = 1, int pageCount = 1,
              int page = 1)
    {
        do_tampon1(pdf, fields, h, number, kRed, lastPage, pageCount, page);
    }

    RecordingPdf pdf;
    StampFields fields;
    int h = 0;
};

// Centre 300; top anchor 775; number circle r 15 (a tie of tw + 10 and 2 th
// keeps r = th), descent -5; block centre cy = (775 + 724) / 2 = 749.5.
TEST_F(StampKind1, PlainLayoutWithoutFrame)
{
    draw();

    ASSERT_EQ(pdf.circles.size(), 1u);
    EXPECT_NEAR(pdf.circles[0].x, 300, kTol);
    EXPECT_NEAR(pdf.circles[0].y, 760, kTol);
    EXPECT_DOUBLE_EQ(pdf.circles[0].radius, 15);
    EXPECT_EQ(pdf.circles[0].mode, 5);       // opaque circle: white disc and outline
    EXPECT_EQ(pdf.circles[0].fill, kWhite);
    EXPECT_EQ(pdf.circles[0].stroke, kRed);
    EXPECT_TRUE(pdf.rects.empty());

    // The number once, in colour; each line twice at one place, white first.
    ASSERT_EQ(pdf.texts.size(), 5u);
    const struct { QString text; double x, y; Colour fill; } expected[] = {
        {"12", 290, 750, kRed},
        {"AB", 295, 731, kWhite}, {"AB", 295, 731, kRed},
        {"CDEF", 290, 719, kWhite}, {"CDEF", 290, 719, kRed},
    };
    for (std::size_t i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(pdf.texts[i].text, expected[i].text);
        EXPECT_NEAR(pdf.texts[i].x, expected[i].x, kTol);
        EXPECT_NEAR(pdf.texts[i].y, expected[i].y, kTol);
        EXPECT_EQ(pdf.texts[i].fill, expected[i].fill);
        EXPECT_DOUBLE_EQ(pdf.texts[i].angle, 0.0);
    }
    EXPECT_DOUBLE_EQ(pdf.lastRadius, 0.0);
    EXPECT_DOUBLE_EQ(pdf.lastYOrigin, 0.0);

    // Measured at the widest line's size, then the number twice, then lines.
    EXPECT_EQ(pdf.fontSizes, (std::vector<double>{10, 20, 20, 10, 10}));
    EXPECT_EQ(pdf.fontName, "Liberation Sans");
    EXPECT_EQ(pdf.fontStyle, 7);
    EXPECT_TRUE(pdf.fontEmbed);
    EXPECT_EQ(pdf.fontCodePage, 2);
    EXPECT_EQ(pdf.heightAlign, 0);

    // The line width is set after the circle, before the lines.
    const auto circleAt = pdf.ops.indexOf("DrawCircle");
    const auto widthAt = pdf.ops.indexOf("SetLineWidth");
    EXPECT_LT(circleAt, widthAt);
    EXPECT_LT(widthAt, pdf.ops.lastIndexOf("WriteAngleText"));
    EXPECT_DOUBLE_EQ(pdf.lineWidth, 1.0);
    EXPECT_FALSE(pdf.ops.contains("SetOrientationEx"));
}

TEST_F(StampKind1, FrameOpaqueAndTransparent)
{
    // Frame: W = 20 + 20, B = 61, centred 2 points above cy = 749.5.
    for (bool transparent : {false, true}) {
        SCOPED_TRACE(transparent);
        RecordingPdf fresh;
        fresh.ascentFactor = 0.75;
        fresh.descentFactor = -0.25;
        fields.settings.fl_frame = true;
        fields.settings.fl_cadre_tr = transparent;
        fields.settings.stamp_angle = 30;
        do_tampon1(fresh, fields, 0, "12", kRed, 1, 1, 1);

        ASSERT_EQ(fresh.rotateCoords.size(), 3u);
        EXPECT_DOUBLE_EQ(fresh.rotateCoords[0], -30);
        EXPECT_DOUBLE_EQ(fresh.rotateCoords[1], 300);
        EXPECT_DOUBLE_EQ(fresh.rotateCoords[2], 751.5);
        ASSERT_EQ(fresh.rects.size(), transparent ? 1u : 2u);
        for (const auto &r : fresh.rects) {
            EXPECT_NEAR(r.x, -20, kTol);
            EXPECT_NEAR(r.y, -30.5, kTol);
            EXPECT_DOUBLE_EQ(r.width, 40);
            EXPECT_DOUBLE_EQ(r.height, 61);
        }
        if (!transparent) {
            EXPECT_EQ(fresh.rects[0].mode, 3);
        }
        EXPECT_EQ(fresh.rects.back().mode, 4);
        // The frame sits inside its own saved state; the rest of the stamp
        // turns about the unshifted centre.
        const auto save = fresh.ops.indexOf("SaveGraphicState");
        const auto restore = fresh.ops.indexOf("RestoreGraphicState");
        EXPECT_LT(save, fresh.ops.indexOf("Rectangle"));
        EXPECT_LT(fresh.ops.lastIndexOf("Rectangle"), restore);
        EXPECT_LT(restore, fresh.ops.indexOf("DrawCircle"));
        EXPECT_LT(fresh.ops.indexOf("DrawCircle"), fresh.ops.indexOf("SetLineWidth"));
        const RotatedPoint c = Rotate_Point(300, 749.5, 300, 760, -30.0 / 180 * 3.1415926536);
        EXPECT_NEAR(fresh.circles[0].x, c.x, 1e-9);
        EXPECT_NEAR(fresh.circles[0].y, c.y, 1e-9);
    }
}

TEST_F(StampKind1, EmptyNumberFieldGivesNoCircleAndLowersTheFrame)
{
    fields.texts[0] = "";
    fields.settings.fl_frame = true;
    draw(QString());

    EXPECT_TRUE(pdf.circles.empty());
    // Lines start right under the anchor: 775 - 12 and 763 - 12.
    ASSERT_EQ(pdf.texts.size(), 4u);
    EXPECT_EQ(pdf.texts[0].text, "AB");
    EXPECT_NEAR(pdf.texts[0].y, 763, kTol);
    EXPECT_NEAR(pdf.texts[2].y, 751, kTol);
    // B = 10 + 12 + 12; cy = (775 + 751) / 2 = 763, the frame 2 below it.
    ASSERT_EQ(pdf.rects.size(), 1u);
    EXPECT_DOUBLE_EQ(pdf.rects[0].height, 34);
    EXPECT_DOUBLE_EQ(pdf.rotateCoords[2], 761);
}

TEST_F(StampKind1, NumberAloneWithFrame)
{
    fields.texts = {"12", "", "", "", "", "", ""};
    fields.idx_line_max = 0;
    fields.settings.fl_frame = true;
    draw();
    ASSERT_EQ(pdf.texts.size(), 1u);
    ASSERT_EQ(pdf.rects.size(), 1u);
    // 2 r + d + 12 high; as wide as the number field's text + 20.
    EXPECT_DOUBLE_EQ(pdf.rects[0].height, 2 * 15 - 5 + 12);
    EXPECT_DOUBLE_EQ(pdf.rects[0].width, 40);
}

TEST_F(StampKind1, WideNumberGetsALargerCircle)
{
    const struct { QString number; double r; } cases[] = {
        {"1", 15},     // tw 10: 20 < 30, r = th
        {"12", 15},    // tw 20: 30 = 30, a tie keeps r = th
        {"123", 20},   // tw 30: 40 > 30, r = tw / 2 + 5
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.number.toStdString());
        RecordingPdf fresh;
        fresh.ascentFactor = 0.75;
        fresh.descentFactor = -0.25;
        do_tampon1(fresh, fields, 0, c.number, kRed, 1, 1, 1);
        ASSERT_EQ(fresh.circles.size(), 1u);
        EXPECT_DOUBLE_EQ(fresh.circles[0].radius, c.r);
        EXPECT_NEAR(fresh.circles[0].y, 775 - c.r, kTol);
        // The number sits in the middle of its circle, as the preview shows
        // it, however large the circle: baseline (th - d) / 2 = 10 below the
        // centre. The lines still start 2 points under the circle.
        const auto red = fresh.textsIn(kRed);
        ASSERT_GE(red.size(), 2u);
        EXPECT_EQ(red[0].text, c.number);
        EXPECT_NEAR(red[0].y, fresh.circles[0].y - 10, kTol);
        EXPECT_EQ(red[1].text, QStringLiteral("AB"));
        EXPECT_NEAR(red[1].y, 775 - 2 * c.r - 2 - 12, kTol);
    }
}

TEST_F(StampKind1, HorizontalPositions)
{
    // W = 20 (line 3 at size 10) on a 600-point page.
    const struct { std::int64_t posH; double cx; } cases[] = {
        {-2, 35}, {-1, 167.5}, {0, 300}, {1, 432.5}, {2, 565}, {3, 300}, {-3, 300},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.posH);
        RecordingPdf fresh;
        fields.settings.pos_H = c.posH;
        do_tampon1(fresh, fields, 0, "12", kRed, 1, 1, 1);
        ASSERT_EQ(fresh.circles.size(), 1u);
        EXPECT_NEAR(fresh.circles[0].x, c.cx, kTol);
    }
}

TEST_F(StampKind1, VerticalAnchor)
{
    // The circle's centre is r = 15 below the anchor.
    const struct { std::int64_t posV; int h; std::int64_t deltaY; double anchor; } cases[] = {
        {0, 99, 0, 775},  // top: h is not used
        {0, 0, 10, 765},
        {1, 0, 0, 25},    // bottom before any preview paint: the stamp leaves the page
        {1, 37, 0, 62},
        {2, 37, 5, 67},   // any value but 0 is the bottom
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.posV << " " << c.h << " " << c.deltaY);
        RecordingPdf fresh;
        fresh.ascentFactor = 0.75;
        fresh.descentFactor = -0.25;
        fields.settings.pos_V = c.posV;
        fields.settings.delta_Y = c.deltaY;
        do_tampon1(fresh, fields, c.h, "12", kRed, 1, 1, 1);
        ASSERT_EQ(fresh.circles.size(), 1u);
        EXPECT_NEAR(fresh.circles[0].y, c.anchor - 15, kTol);
    }
}

TEST_F(StampKind1, QuarterTurnIsClockwiseAboutTheBlockCentre)
{
    fields.settings.stamp_angle = 90;
    draw();
    // About (300, 749.5), clockwise: (dx, dy) becomes (dy, -dx).
    ASSERT_EQ(pdf.circles.size(), 1u);
    EXPECT_NEAR(pdf.circles[0].x, 310.5, 1e-9);
    EXPECT_NEAR(pdf.circles[0].y, 749.5, 1e-9);
    const struct { double x, y; } expected[] = {
        {300.5, 759.5}, {281.5, 754.5}, {281.5, 754.5}, {269.5, 759.5}, {269.5, 759.5},
    };
    ASSERT_EQ(pdf.texts.size(), 5u);
    for (std::size_t i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(pdf.texts[i].x, expected[i].x, 1e-9);
        EXPECT_NEAR(pdf.texts[i].y, expected[i].y, 1e-9);
        EXPECT_DOUBLE_EQ(pdf.texts[i].angle, -90);
    }
}

TEST_F(StampKind1, PagePlaceholdersMeasuredWithLastPagePrintedWithPage)
{
    // "p. 12/12" (40 wide) sets the axis; page 3 prints "p. 3/12" (35 wide).
    fields.texts[3] = "p. #i/#n";
    fields.settings.pos_H = -2;
    draw("12", 12, 12, 3);
    EXPECT_NEAR(pdf.circles[0].x, 45, kTol);
    const auto red = pdf.textsIn(kRed);
    ASSERT_EQ(red.size(), 3u);
    EXPECT_EQ(red[2].text, "p. 3/12");
    EXPECT_NEAR(red[2].x, 45 - 17.5, kTol);
}

TEST_F(StampKind1, WidthsAreTruncatedBeforeHalving)
{
    fields.texts[1] = "ABC";
    fields.sizes[1] = 11; // 16.5 wide, centred as 16
    fields.sizes[3] = 10;
    draw();
    const auto red = pdf.textsIn(kRed);
    ASSERT_EQ(red.size(), 3u);
    EXPECT_NEAR(red[1].x, 300 - 8, kTol);
    EXPECT_NEAR(red[1].y, 743 - 13, kTol);
}

TEST_F(StampKind1, WidestLineIndexDecidesTheWidth)
{
    fields.settings.pos_H = -2;
    const struct { std::int64_t idx; bool frame; double cx; } cases[] = {
        {0, false, 45},  // the number field's text "1234" at 20: 40, not the printed number
        {0, true, 55},
        {5, false, 25},  // an emptied line: no width at all
        {5, true, 35},
        {42, false, 45}, // an index the preview cannot give falls back to the number field
    };
    fields.texts[0] = "1234";
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.idx << " " << c.frame);
        RecordingPdf fresh;
        fields.idx_line_max = c.idx;
        fields.settings.fl_frame = c.frame;
        do_tampon1(fresh, fields, 0, "7", kRed, 1, 1, 1);
        ASSERT_EQ(fresh.circles.size(), 1u);
        EXPECT_NEAR(fresh.circles[0].x, c.cx, kTol);
        EXPECT_EQ(fresh.textsIn(kRed)[0].text, "7");
    }
}

TEST_F(StampKind1, TransparentCircleAndTurnedPage)
{
    fields.settings.fl_petit_rond = true;
    pdf.orientation = 90;
    draw();
    EXPECT_EQ(pdf.circles[0].mode, 4);
    // The orientation is set again before the page is measured.
    EXPECT_EQ(pdf.orientationSet, 90);
    EXPECT_LT(pdf.ops.indexOf("SetOrientationEx"), pdf.ops.indexOf("GetPageWidth"));
    EXPECT_LT(pdf.ops.indexOf("SetOrientationEx"), pdf.ops.indexOf("GetPageHeight"));
}

TEST_F(StampKind1, SixLinesSkippingEmptyOnes)
{
    fields.texts = {"12", "A", "", "B", "", "C", "D"};
    fields.sizes = {20, 8, 30, 10, 30, 12, 14};
    draw();
    const auto red = pdf.textsIn(kRed);
    ASSERT_EQ(red.size(), 5u);
    // From 743: -10, -12, -14, -16.
    EXPECT_NEAR(red[1].y, 733, kTol);
    EXPECT_NEAR(red[2].y, 721, kTol);
    EXPECT_NEAR(red[3].y, 707, kTol);
    EXPECT_NEAR(red[4].y, 691, kTol);
    EXPECT_EQ(red[4].text, "D");
    EXPECT_DOUBLE_EQ(red[4].size, 14);
}

} // namespace
} // namespace quillet
