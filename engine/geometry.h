#pragma once

namespace quillet {

// The stamp's layout works with these ten-decimal values of pi, not with
// full precision, so that the page matches the preview to the last digit.
namespace stamp_pi {
constexpr double pi = 3.1415926536;
constexpr double two_pi = 6.2831853072;
constexpr double half_pi = 1.5707963268;
constexpr double three_half_pi = 4.7123889804;
} // namespace stamp_pi

struct RotatedPoint
{
    double x = 0.0;
    double y = 0.0;
};

// Direction of the vector from (x1, y1) to (x2, y2), in radians, in [0, 2pi).
// A vector whose x part is within 1e-5 of zero counts as vertical; equal
// points give 0. Never fails.
double Angle2Pt(double x1, double y1, double x2, double y2);

// Euclidean distance of the two points. Never fails.
double Distance(double x1, double y1, double x2, double y2);

// Turns (x, y) about (cx, cy) by angle radians, counter-clockwise with y up,
// through the point's direction and distance from the centre. A point on the
// centre stays there. Returns the point, which the stamp drawing uses right
// away. Never fails; non-finite input gives non-finite output.
RotatedPoint Rotate_Point(double cx, double cy, double x, double y, double angle);

} // namespace quillet
