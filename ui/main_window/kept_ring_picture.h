#pragma once

#include <QImage>
#include <QPointF>
#include <QRgb>
#include <QSize>
#include <QString>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

class QPainter;

namespace quillet {

// The preview's picture, kept from paint to paint, so that a seal's ring of
// thousands of glyphs, each turned its own way, is drawn again only when
// something its pixels depend on changes.
//
// The ring is drawn last, over the rest of the picture (the base). Drawing
// a glyph sets each pixel it covers from that pixel's value and the glyph's
// coverage alone, and leaves every pixel it does not cover as it was. So
// where the base is the same as last time within the ring's reach, the
// pixels drawn there last time are the very ones the ring would draw
// again; outside the reach the picture is the base. The window's thread
// only.
class KeptRingPicture
{
public:
    // Everything the ring's drawing depends on: equal keys draw the same
    // glyphs at the same places in the same colour.
    struct Key
    {
        QString font;
        std::array<QString, 2> texts;  // lines 1 and 2
        std::array<double, 2> sizes{};
        std::array<double, 2> radii{};
        double cy = 0.0;               // the ring's centre in the stamp
        double dx = 0.0, dy = 0.0;     // the stamp's place on the canvas
        double phi = 0.0;              // and its angle
        QRgb colour = 0;
        QSize pixels;                  // the canvas in device pixels
        double devicePixelRatio = 1.0;
        bool operator==(const Key &other) const = default;
    };
    // A ring's reach in device pixels: the pixels whose centres lie between
    // the two circles about centre.
    struct Reach
    {
        QPointF centre;
        double inner = 0.0;
        double outer = 0.0;
        bool operator==(const Reach &other) const = default;
    };

    // drawRing draws the ring with a painter on a copy of the base, and
    // answers its reach: every pixel it can have changed lies within one of
    // the circles' bands. None when it cannot tell: the picture is then
    // not kept.
    using RingDrawer = std::function<std::optional<std::vector<Reach>>(QPainter &)>;

    // The whole picture: `base` (the picture without the ring, in device
    // pixels, Format_ARGB32_Premultiplied) with the ring over it. The ring
    // is drawn only when the key changed, or the base changed within the
    // reach of the ring drawn last.
    const QImage &picture(QImage base, const Key &key, const RingDrawer &drawRing);

    // Times the ring was drawn since the start.
    std::int64_t ringDrawings() const { return m_drawings; }

private:
    bool withinReach(int x, int y) const;

    std::optional<Key> m_key;
    std::vector<Reach> m_reach;
    QImage m_base;
    QImage m_picture;
    std::int64_t m_drawings = 0;
};

} // namespace quillet
