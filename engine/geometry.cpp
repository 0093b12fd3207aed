/*
 * Rotates stamp points about a centre by turning each into a direction and a distance, adding the
 * angle, and turning back; Angle2Pt picks the quadrant from the signs of dx and dy.
 */
#include "engine/geometry.h"

#include <cmath>

namespace quillet {

double Angle2Pt(double x1, double y1, double x2, double y2)
{
    const double dx = x2 - x1;
    const double dy = y2 - y1;
    if (std::fabs(dx) > 0.00001) {
        const double t = std::fabs(std::atan(dy / dx));
        // For example, dx = -1 and dy = 1 give t = pi/4, and the negative dx with positive dy
        // gives pi - t, which is 3pi/4.
        if (dx >= 0)
            return dy < 0 ? stamp_pi::two_pi - t : t;
        return dy > 0 ? stamp_pi::pi - t : stamp_pi::pi + t;
    }
    // Almost vertical: snap to an exact quarter or three quarters of a turn.
    if (dy == 0)
        return 0.0;
    return dy > 0 ? stamp_pi::half_pi : stamp_pi::three_half_pi;
}

double Distance(double x1, double y1, double x2, double y2)
{
    return std::sqrt((x2 - x1) * (x2 - x1) + (y2 - y1) * (y2 - y1));
}

RotatedPoint Rotate_Point(double cx, double cy, double x, double y, double angle)
{
    const double a = Angle2Pt(cx, cy, x, y) + angle;
    const double d = Distance(cx, cy, x, y);
    return {cx + d * std::cos(a), cy + d * std::sin(a)};
}

} // namespace quillet
