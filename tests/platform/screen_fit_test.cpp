// Where a stored window place goes on today's screens.

#include "platform/screen_fit.h"

#include <QList>
#include <QRect>
#include <QSize>

#include <cstdint>
#include <limits>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

using namespace quillet;

namespace {

// Bounds for the fitting cases: they start at the origin and end at x 1280 and y 900.
const QRect kLaptop(0, 0, 1280, 900);             // the primary screen
const QRect kRightOfIt(1280, 0, 1920, 1080);      // a second screen beside it
const QRect kBelowAPanel(0, 30, 1280, 870);       // a panel along the top
// List window limits: a stored size under 200 by 250 is raised to them, so a stored 50 by 0
// becomes 200 by 250.
const QSize kListMinimum(200, 250), kListMaximum(32000, 32000);
// The main window's minimum and maximum share a width of 800, so only its height can vary: a
// stored height of 100000 is cut to the laptop's 900.
const QSize kMainMinimum(800, 612), kMainMaximum(800, 32022);
// With -kHuge - 1 this gives both ends of the 64-bit range; the brace-initialised rows compile
// only if the stored fields take these values without narrowing.
constexpr std::int64_t kHuge = std::numeric_limits<std::int64_t>::max();

// One row of the table: a stored place, the screens' available areas, the window's size limits and
// the rectangle fitOnScreens must return.
struct FitCase
{
    // Becomes the test's name suffix through the lambda below, so it must be unique and made only
    // of letters, digits and underscores.
    const char *name;
    StoredPlace stored;
    QList<QRect> areas;
    QSize minimum;
    QSize maximum;
    QRect expected;
};

// GoogleTest prints a failing parameter through this, and the name alone keeps the message short.
void PrintTo(const FitCase &c, std::ostream *os)
{
    *os << c.name;
}

class ScreenFit : public ::testing::TestWithParam<FitCase>
{
};

TEST_P(ScreenFit, TheWindowIsKeptOnAScreenAndWithinItsLimits)
{
    const FitCase &c = GetParam();
    const QRect fitted = fitOnScreens(c.stored, c.areas, c.minimum, c.maximum);
    EXPECT_EQ(fitted, c.expected);
}

// Worked rows: PastTheBottomRightMovesBack puts x at 1280 - 300 = 980 and y at 900 - 400 = 500;
// AcrossTwoScreens has its centre at 1200 + 150 = 1350, past 1280, so it moves to the second
// screen's left edge; with no areas only the limits apply, cutting width 99999 to 32000, raising
// height 10 to 250 and keeping the position.
INSTANTIATE_TEST_SUITE_P(
    StoredPlaces, ScreenFit,
    ::testing::Values(
        FitCase{"AsStoredWhenItFits", {300, 200, 420, 360}, {kLaptop}, kListMinimum, kListMaximum,
                QRect(300, 200, 420, 360)},
        // The size the window system allows at most, at the corner: it
        // would take some 4 GB to paint.
        FitCase{"LargestSizeAtTheCorner", {0, 0, 32767, 32767}, {kLaptop}, kListMinimum,
                kListMaximum, QRect(0, 0, 1280, 900)},
        FitCase{"MainWindowOfHeight100000", {0, 0, 800, 100000}, {kLaptop}, kMainMinimum,
                kMainMaximum, QRect(0, 0, 800, 900)},
        FitCase{"OffEveryScreenGoesToThePrimary", {5000, 5000, 300, 400}, {kLaptop, kRightOfIt},
                kListMinimum, kListMaximum, QRect(980, 500, 300, 400)},
        FitCase{"AboveAndLeftOfEveryScreen", {-30000, -30000, 300, 400}, {kLaptop, kRightOfIt},
                kListMinimum, kListMaximum, QRect(0, 0, 300, 400)},
        FitCase{"OnTheSecondScreen", {1500, 100, 300, 400}, {kLaptop, kRightOfIt}, kListMinimum,
                kListMaximum, QRect(1500, 100, 300, 400)},
        FitCase{"AcrossTwoScreensGoesWhereItsCentreIs", {1200, 100, 300, 400},
                {kLaptop, kRightOfIt}, kListMinimum, kListMaximum, QRect(1280, 100, 300, 400)},
        FitCase{"UnderAPanelMovesBelowIt", {100, 0, 300, 400}, {kBelowAPanel}, kListMinimum,
                kListMaximum, QRect(100, 30, 300, 400)},
        FitCase{"PastTheBottomRightMovesBack", {1100, 800, 300, 400}, {kLaptop}, kListMinimum,
                kListMaximum, QRect(980, 500, 300, 400)},
        FitCase{"SmallerThanItsMinimum", {100, 100, 50, 0}, {kLaptop}, kListMinimum,
                kListMaximum, QRect(100, 100, 200, 250)},
        FitCase{"AMinimumLargerThanTheScreen", {40, 40, 900, 700}, {QRect(0, 0, 640, 480)},
                kMainMinimum, kMainMaximum, QRect(0, 0, 800, 612)},
        FitCase{"ExtremeValues", {-kHuge - 1, kHuge, kHuge, kHuge}, {kLaptop, kRightOfIt},
                kListMinimum, kListMaximum, QRect(0, 0, 1280, 900)},
        FitCase{"NoScreenOnlyTheLimits", {-5, 7, 99999, 10}, {}, kListMinimum, kListMaximum,
                QRect(-5, 7, 32000, 250)}),
    [](const ::testing::TestParamInfo<FitCase> &info) { return std::string(info.param.name); });

} // namespace

namespace {

// One row: a stored place, the screens' available areas and whether the 22-pixel strip above it
// should touch any of them.
struct StripCase
{
    const char *name;
    StoredPlace stored;
    QList<QRect> areas;
    bool onScreens;
};

void PrintTo(const StripCase &c, std::ostream *os)
{
    *os << c.name;
}

class TitleStrip : public ::testing::TestWithParam<StripCase>
{
};

// The strip a title bar high above the stored top, across the stored width.
TEST_P(TitleStrip, OverlapsAScreenOrNot)
{
    const StripCase &c = GetParam();
    // The strip covers rows top - 22 to top - 1, so a top of 1 reaches row 0 while a top of 0 ends
    // at row -1, off the screen.
    EXPECT_EQ(titleStripOnScreens(c.stored, c.areas, 22), c.onScreens);
}

// Worked rows: BelowTheScreen's strip starts at 923 - 22 = 901, past the laptop's last row 899;
// under the panel it spans rows 8 to 29, outside the area starting at 30; InTheGapBelowTheFirst
// spans x 100 to 519 below row 900 and left of x 1280.
INSTANTIATE_TEST_SUITE_P(
    StoredPlaces, TitleStrip,
    ::testing::Values(
        StripCase{"Inside", {300, 200, 420, 360}, {kLaptop}, true},
        StripCase{"PartlyOffTheRightAndBottom", {1000, 600, 420, 360}, {kLaptop}, true},
        StripCase{"OnlyTheStripsLastPixelOnTheScreen", {1279, 1, 420, 360}, {kLaptop}, true},
        StripCase{"TopAtTheScreensTop", {300, 0, 420, 360}, {kLaptop}, false},
        StripCase{"UnderAPanelTheStripIsOnThePanel", {300, 30, 420, 360}, {kBelowAPanel},
                  false},
        StripCase{"BelowTheScreen", {300, 923, 420, 360}, {kLaptop}, false},
        StripCase{"LeftOfTheScreen", {-420, 200, 420, 360}, {kLaptop}, false},
        StripCase{"OnTheSecondScreen", {2900, 800, 420, 360}, {kLaptop, kRightOfIt}, true},
        StripCase{"InTheGapBelowTheFirst", {100, 1000, 420, 360}, {kLaptop, kRightOfIt}, false},
        StripCase{"NoScreen", {0, 0, 420, 360}, {}, false},
        StripCase{"ExtremeValues", {kHuge, -kHuge - 1, kHuge, kHuge}, {kLaptop}, false}),
    [](const ::testing::TestParamInfo<StripCase> &info) { return std::string(info.param.name); });

} // namespace
