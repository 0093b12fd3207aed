/*
 * Keeps the last base, the composed picture, the ring's key and its reach between calls. picture()
 * reuses the kept picture when the key is unchanged, the base has the same size and premultiplied
 * format, and no changed base pixel falls within a reach band; in that case only the changed
 * pixels are copied in. Otherwise it draws the ring again over a fresh copy of the base.
 */
#include "ui/main_window/kept_ring_picture.h"

#include <QPainter>

#include <cmath>
#include <cstring>

namespace quillet {

bool KeptRingPicture::withinReach(int x, int y) const
{
    for (const Reach &r : m_reach) {
        // The distance is taken from the pixel's centre, not its corner: pixel (3,4) is measured
        // from (3.5,4.5).
        const double d = std::hypot(x + 0.5 - r.centre.x(), y + 0.5 - r.centre.y());
        if (d >= r.inner && d <= r.outer)
            return true;
    }
    return false;
}

const QImage &KeptRingPicture::picture(QImage base, const Key &key, const RingDrawer &drawRing)
{
    // The format test is what allows each scanline to be read as 32-bit QRgb values.
    if (m_key && *m_key == key && m_base.size() == base.size() && m_base.format() == base.format()
        && base.format() == QImage::Format_ARGB32_Premultiplied) {
        // The pixels where the base changed take its new value, as long as
        // none lies within the ring's reach.
        QImage picture = m_picture;
        bool same = true;
        const int width = base.width();
        for (int y = 0; y < base.height() && same; ++y) {
            const auto *now = reinterpret_cast<const QRgb *>(base.constScanLine(y));
            const auto *then = reinterpret_cast<const QRgb *>(m_base.constScanLine(y));
            // One comparison skips each whole row that has not changed.
            if (std::memcmp(now, then, std::size_t(width) * sizeof(QRgb)) == 0)
                continue;
            // The scanline is fetched lazily. A non-const scanLine detaches picture from
            // m_picture, so the kept picture stays untouched until the copy is accepted.
            QRgb *out = nullptr;
            for (int x = 0; x < width; ++x) {
                if (now[x] == then[x])
                    continue;
                if (withinReach(x, y)) {
                    same = false;
                    break;
                }
                if (!out)
                    out = reinterpret_cast<QRgb *>(picture.scanLine(y));
                out[x] = now[x];
            }
        }
        if (same) {
            m_base = std::move(base);
            m_picture = std::move(picture);
            return m_picture;
        }
    }
    m_picture = base.copy();
    std::optional<std::vector<Reach>> reach;
    {
        // The painter is scoped so that it ends before m_picture is returned.
        QPainter painter(&m_picture);
        reach = drawRing(painter);
    }
    ++m_drawings;
    m_base = std::move(base);
    // When no reach is given, the key stays empty, so the next call draws the ring again.
    m_key.reset();
    if (reach) {
        m_key = key;
        m_reach = std::move(*reach);
    }
    return m_picture;
}

} // namespace quillet
