#include "platform/screen_fit.h"

#include <algorithm>

namespace quillet {

namespace {

// Far beyond any screen and far from int overflow once added together.
constexpr std::int64_t kFar = 1'000'000;

std::int64_t bounded(std::int64_t v)
{
    return std::clamp(v, -kFar, kFar);
}

// The area of the overlap, 0 when none.
std::int64_t overlap(const QRect &a, std::int64_t left, std::int64_t top, std::int64_t width,
                     std::int64_t height)
{
    const std::int64_t w = std::min<std::int64_t>(a.left() + std::int64_t(a.width()), left + width)
                           - std::max<std::int64_t>(a.left(), left);
    const std::int64_t h = std::min<std::int64_t>(a.top() + std::int64_t(a.height()), top + height)
                           - std::max<std::int64_t>(a.top(), top);
    return w > 0 && h > 0 ? w * h : 0;
}

// One dimension: the length within [low, high] and then within the area's
// length (a minimum larger than the area wins); the start moved by the least
// that brings it inside the area, or to the area's start when it cannot fit.
void fitSpan(std::int64_t &start, std::int64_t &length, std::int64_t low, std::int64_t high,
             std::int64_t areaStart, std::int64_t areaLength)
{
    length = std::clamp(length, low, std::max(low, high));
    length = std::max(low, std::min(length, areaLength));
    if (start + length > areaStart + areaLength)
        start = areaStart + areaLength - length;
    if (start < areaStart)
        start = areaStart;
}

} // namespace

QRect fitOnScreens(const StoredPlace &place, const QList<QRect> &availableAreas,
                   const QSize &minimum, const QSize &maximum)
{
    std::int64_t left = bounded(place.left);
    std::int64_t top = bounded(place.top);
    std::int64_t width = std::clamp<std::int64_t>(place.width, 0, kFar);
    std::int64_t height = std::clamp<std::int64_t>(place.height, 0, kFar);
    const std::int64_t minWidth = std::max(0, minimum.width());
    const std::int64_t minHeight = std::max(0, minimum.height());
    const std::int64_t maxWidth = std::clamp<std::int64_t>(maximum.width(), 0, kFar);
    const std::int64_t maxHeight = std::clamp<std::int64_t>(maximum.height(), 0, kFar);

    if (availableAreas.isEmpty()) {
        width = std::clamp(width, minWidth, std::max(minWidth, maxWidth));
        height = std::clamp(height, minHeight, std::max(minHeight, maxHeight));
        return QRect(int(left), int(top), int(width), int(height));
    }

    // The screen the window was on: the one holding its centre, else the one
    // it overlaps most, else the primary screen.
    const std::int64_t cx = left + width / 2;
    const std::int64_t cy = top + height / 2;
    qsizetype chosen = -1;
    for (qsizetype i = 0; i < availableAreas.size() && chosen < 0; ++i) {
        const QRect &a = availableAreas[i];
        if (cx >= a.left() && cx <= a.right() && cy >= a.top() && cy <= a.bottom())
            chosen = i;
    }
    if (chosen < 0) {
        std::int64_t most = 0;
        chosen = 0;
        for (qsizetype i = 0; i < availableAreas.size(); ++i) {
            if (const std::int64_t o = overlap(availableAreas[i], left, top, width, height);
                o > most) {
                most = o;
                chosen = i;
            }
        }
    }
    const QRect &area = availableAreas[chosen];
    fitSpan(left, width, minWidth, maxWidth, area.left(), area.width());
    fitSpan(top, height, minHeight, maxHeight, area.top(), area.height());
    return QRect(int(left), int(top), int(width), int(height));
}

bool titleStripOnScreens(const StoredPlace &place, const QList<QRect> &availableAreas,
                         int titleBarHeight)
{
    const std::int64_t left = bounded(place.left);
    const std::int64_t top = bounded(place.top);
    const std::int64_t width = std::clamp<std::int64_t>(place.width, 0, kFar);
    const std::int64_t strip = std::clamp<std::int64_t>(titleBarHeight, 1, kFar);
    return std::any_of(availableAreas.begin(), availableAreas.end(), [&](const QRect &area) {
        return overlap(area, left, top - strip, width, strip) > 0;
    });
}

} // namespace quillet
