#include "engine/geometry.h"

#include <gtest/gtest.h>

#include <cmath>

namespace quillet {
namespace {

struct AngleCase
{
    double x1, y1, x2, y2;
    double expected;
};

TEST(StampGeometry, Angle2PtQuadrantsAndNearVertical)
{
    const double t34 = std::atan(4.0 / 3.0);
    const AngleCase cases[] = {
        {0, 0, 3, 4, t34},                               // first quadrant
        {0, 0, -3, 4, stamp_pi::pi - t34},               // second
        {0, 0, -3, -4, stamp_pi::pi + t34},              // third
        {0, 0, 3, -4, stamp_pi::two_pi - t34},           // fourth
        {0, 0, 5, 0, 0.0},                               // along +x
        {0, 0, -2, 0, 3.1415926536},                     // along -x: exactly pi
        {1, 1, 1.000005, -2, 4.7123889804},              // dx within 1e-5: snapped down
        {1, 1, 1.000005, 7, 1.5707963268},               // snapped up
        {2, 3, 2, 3, 0.0},                               // same point
        {0, 0, 0.00002, 1, std::atan(1 / 0.00002)},      // just outside the snap band
    };
    for (const AngleCase &c : cases) {
        SCOPED_TRACE(testing::Message() << c.x1 << "," << c.y1 << " -> " << c.x2 << "," << c.y2);
        EXPECT_NEAR(Angle2Pt(c.x1, c.y1, c.x2, c.y2), c.expected, 1e-12);
    }
}

TEST(StampGeometry, DistanceIsEuclidean)
{
    EXPECT_DOUBLE_EQ(Distance(1, 2, 4, 6), 5.0);
    EXPECT_DOUBLE_EQ(Distance(4, 6, 1, 2), 5.0);
    EXPECT_DOUBLE_EQ(Distance(-1, -1, -1, -1), 0.0);
}

TEST(StampGeometry, RotatePointTurnsCounterClockwiseAboutTheCentre)
{
    // A quarter turn with the program's pi: above the centre goes to the left.
    RotatedPoint p = Rotate_Point(10, 20, 10, 25, stamp_pi::half_pi);
    EXPECT_NEAR(p.x, 5, 1e-9);
    EXPECT_NEAR(p.y, 20, 1e-9);

    // The stamp turns clockwise with a negative angle: above goes right.
    p = Rotate_Point(10, 20, 10, 25, -stamp_pi::half_pi);
    EXPECT_NEAR(p.x, 15, 1e-9);
    EXPECT_NEAR(p.y, 20, 1e-9);

    // Angle 0 leaves any point where it was, up to rounding.
    p = Rotate_Point(300, 400, 250.5, 437.25, 0.0);
    EXPECT_NEAR(p.x, 250.5, 1e-9);
    EXPECT_NEAR(p.y, 437.25, 1e-9);

    // 30 degrees keeps the distance to the centre.
    p = Rotate_Point(1, 1, 4, 5, 30.0 / 180 * stamp_pi::pi);
    EXPECT_NEAR(Distance(1, 1, p.x, p.y), 5.0, 1e-9);
    EXPECT_NEAR(Angle2Pt(1, 1, p.x, p.y), std::atan(4.0 / 3.0) + 30.0 / 180 * stamp_pi::pi, 1e-9);

    // A quarter turn of M_PI about the origin.
    p = Rotate_Point(0, 0, 10, 0, M_PI / 2);
    EXPECT_NEAR(p.x, 0.0, 1e-6);
    EXPECT_NEAR(p.y, 10.0, 1e-6);

    // A point on the centre stays on it.
    p = Rotate_Point(7, 8, 7, 8, 1.0);
    EXPECT_DOUBLE_EQ(p.x, 7);
    EXPECT_DOUBLE_EQ(p.y, 8);
}

} // namespace
} // namespace quillet
