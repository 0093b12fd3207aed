#pragma once

#include <QList>
#include <QRect>
#include <QSize>

#include <cstdint>

namespace quillet {

// A window's place and size as a file stored them: any values at all.
struct StoredPlace
{
    std::int64_t left = 0;
    std::int64_t top = 0;
    std::int64_t width = 0;
    std::int64_t height = 0;
};

// Where a window stored at `place` goes on today's screens, given their
// available areas (the primary screen's first), the way Qt restores a saved
// geometry: on the area that holds the stored centre, else the one the
// window overlaps most, else the first; its size held within the window's
// own minimum and maximum and then within that area; moved by the least that
// brings it wholly inside. A window whose minimum is larger than the area
// keeps its minimum at the area's top left. With no area, only the limits
// apply. Never fails; no value overflows.
QRect fitOnScreens(const StoredPlace &place, const QList<QRect> &availableAreas,
                   const QSize &minimum, const QSize &maximum);

// Whether a window stored at `place` could be taken by its title bar: the
// strip titleBarHeight high above its top, across its width, overlaps one
// of the screens' available areas. Never fails; no value overflows.
bool titleStripOnScreens(const StoredPlace &place, const QList<QRect> &availableAreas,
                         int titleBarHeight);

} // namespace quillet
