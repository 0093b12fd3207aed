#include "ui/main_window/preview_font_metrics.h"

#include <QFontMetricsF>
#include <QGlyphRun>
#include <QHash>
#include <QImage>
#include <QRawFont>

#include <algorithm>
#include <cmath>
#include <map>
#include <tuple>

namespace quillet {

namespace {

// 72 dpi: one point is one device unit. QImage keeps dots per metre as an
// integer; its logical dpi rounds back to exactly 72.
const QImage &measuringDevice()
{
    static const QImage device = [] {
        QImage image(1, 1, QImage::Format_ARGB32);
        image.setDotsPerMeterX(2835);
        image.setDotsPerMeterY(2835);
        return image;
    }();
    return device;
}

// The stamp's faces loaded for the screen, per face and size: a preview
// paint draws a few lines in a few sizes, and a raw font keeps its glyph
// cache per size. Invalid when the face cannot be loaded. The window's
// thread only.
QRawFont rawFont(const QString &path, int index, double size)
{
    using Key = std::tuple<QString, int, double>;
    static QHash<QPair<QString, int>, QByteArray> files;
    static std::map<Key, QRawFont> fonts;
    // A seal's ring asks for the same face character after character.
    static std::optional<std::pair<Key, QRawFont>> last;
    if (last && std::get<1>(last->first) == index && std::get<2>(last->first) == size
        && std::get<0>(last->first) == path)
        return last->second;
    const Key key{path, index, size};
    if (auto it = fonts.find(key); it != fonts.end()) {
        last.emplace(key, it->second);
        return it->second;
    }
    const auto face = qMakePair(path, index);
    if (!files.contains(face))
        files.insert(face, FaceFontFile(path, index));
    QRawFont font;
    const QByteArray &data = files[face];
    if (!data.isEmpty())
        font.loadFromData(data, size, QFont::PreferNoHinting);
    // Sizes and faces come and go as the user types and chooses: keep a
    // bounded number of both.
    if (fonts.size() >= 64) {
        const QByteArray current = data; // shared, not copied
        fonts.clear();
        files.clear();
        files.insert(face, current);
    }
    fonts.emplace(key, font);
    last.emplace(key, font);
    return font;
}

} // namespace

std::size_t PreviewTextCache::KeyHash::operator()(const Key &key) const
{
    return qHashMulti(0, key.font, key.size, key.text);
}

PreviewTextCache::Entry &PreviewTextCache::entry(const QString &font, double size,
                                                 const QString &text)
{
    Entry &e = m_entries[Key{font, size, text}];
    e.usedIn = m_paint;
    return e;
}

void PreviewTextCache::endPaint()
{
    std::erase_if(m_entries, [this](const auto &item) { return item.second.usedIn != m_paint; });
    ++m_paint;
}

PreviewFontMetrics::PreviewFontMetrics(const QString &fontName, PreviewTextCache *cache)
    : m_fontName(fontName)
    , m_cache(cache)
{
}

double PreviewFontMetrics::measuredWidth(const QString &text, double size) const
{
    if (!m_cache)
        return MeasureTextWidth(m_fontName, 0, size, text);
    PreviewTextCache::Entry &e = m_cache->entry(m_fontName, size, text);
    if (!e.width) {
        ++m_cache->m_shapings;
        e.width = MeasureTextWidth(m_fontName, 0, size, text);
    }
    return *e.width;
}

const std::vector<GlyphRunLayout> &PreviewFontMetrics::laidOut(
    const QString &text, double size, std::vector<GlyphRunLayout> &uncached) const
{
    if (!m_cache) {
        uncached = LayoutText(m_fontName, 0, size, text);
        return uncached;
    }
    PreviewTextCache::Entry &e = m_cache->entry(m_fontName, size, text);
    if (!e.layout) {
        ++m_cache->m_shapings;
        e.layout = LayoutText(m_fontName, 0, size, text);
    }
    return *e.layout;
}

double PreviewFontMetrics::usableSize(double size)
{
    if (!std::isfinite(size) || size <= 0.0)
        return 0.0;
    return std::min(size, kMaxSize);
}

QFont PreviewFontMetrics::fontAt(double size) const
{
    QFont font(m_fontName);
    font.setPointSizeF(size);
    font.setHintingPreference(QFont::PreferNoHinting);
    return font;
}

// The PDF layer's measures come first, so that the page's stamp has the
// height and widths the preview measured; Qt's measures of the same font on
// a 72-dpi device stand in only when the layer finds no font at all.

double PreviewFontMetrics::width(const QString &text, double size) const
{
    size = usableSize(size);
    if (size <= 0.0 || text.isEmpty())
        return 0.0;
    const double w = measuredWidth(text, size);
    if (w >= 0.0)
        return w;
    return QFontMetricsF(fontAt(size), &measuringDevice()).horizontalAdvance(text);
}

std::vector<double> PreviewFontMetrics::advances(const QString &text, double size) const
{
    if (!m_cache)
        return PreviewMeasurer::advances(text, size);
    // Each character through the cache too: a ring repeats its characters.
    // The entry stays where it is while others are added (nothing is
    // dropped before the paint ends).
    PreviewTextCache::Entry &e = m_cache->entry(m_fontName, size, text);
    if (!e.advances)
        e.advances = PreviewMeasurer::advances(text, size);
    return *e.advances;
}

double PreviewFontMetrics::ascent(double size) const
{
    size = usableSize(size);
    if (size <= 0.0)
        return 0.0;
    FontMetrics metrics;
    if (MeasureFont(m_fontName, 0, size, metrics))
        return metrics.ascent;
    return QFontMetricsF(fontAt(size), &measuringDevice()).ascent();
}

double PreviewFontMetrics::lineHeight(double size) const
{
    size = usableSize(size);
    if (size <= 0.0)
        return 0.0;
    FontMetrics metrics;
    if (MeasureFont(m_fontName, 0, size, metrics))
        return metrics.lineHeight;
    return QFontMetricsF(fontAt(size), &measuringDevice()).height();
}

bool PreviewFontMetrics::drawText(QPainter &painter, const QPointF &origin, const QString &text,
                                  double size, const std::optional<QRectF> &visibleArea) const
{
    size = usableSize(size);
    if (size <= 0.0 || text.isEmpty())
        return false;
    std::vector<GlyphRunLayout> uncached;
    const std::vector<GlyphRunLayout> &layout = laidOut(text, size, uncached);
    if (layout.empty())
        return false;
    // The visible area in the painter's own units, widened by how far a
    // glyph draws from its origin.
    std::optional<QRectF> seen;
    if (visibleArea) {
        bool invertible = false;
        const QTransform toLocal = painter.worldTransform().inverted(&invertible);
        if (invertible) {
            const double r = reach(size);
            seen = toLocal.mapRect(*visibleArea).adjusted(-r, -r, r, r);
        }
    }
    std::vector<QGlyphRun> runs;
    for (const GlyphRunLayout &part : layout) {
        const QRawFont font = rawFont(part.filePath, part.faceIndex, size);
        if (!font.isValid())
            return false;
        QList<quint32> glyphs;
        QList<QPointF> positions;
        glyphs.reserve(qsizetype(part.glyphs.size()));
        positions.reserve(qsizetype(part.glyphs.size()));
        for (std::size_t i = 0; i < part.glyphs.size(); ++i) {
            const QPointF at(part.x[i], -part.y[i]);
            if (seen && !seen->contains(origin + at))
                continue;
            glyphs.push_back(part.glyphs[i]);
            positions.push_back(at);
        }
        if (glyphs.isEmpty())
            continue;
        QGlyphRun run;
        run.setRawFont(font);
        run.setGlyphIndexes(glyphs);
        run.setPositions(positions);
        runs.push_back(run);
    }
    for (const QGlyphRun &run : runs)
        painter.drawGlyphRun(origin, run);
    return true;
}

std::optional<QRectF> PreviewFontMetrics::inkBox(const QString &text, double size) const
{
    size = usableSize(size);
    if (size <= 0.0 || text.isEmpty())
        return std::nullopt;
    std::vector<GlyphRunLayout> uncached;
    const std::vector<GlyphRunLayout> &layout = laidOut(text, size, uncached);
    if (layout.empty())
        return std::nullopt;
    QRectF box;
    for (const GlyphRunLayout &part : layout) {
        const QRawFont font = rawFont(part.filePath, part.faceIndex, size);
        if (!font.isValid())
            return std::nullopt;
        for (std::size_t i = 0; i < part.glyphs.size(); ++i)
            box |= font.boundingRect(part.glyphs[i]).translated(part.x[i], -part.y[i]);
    }
    return box;
}

QFont PreviewFontMetrics::drawingFont(double size, int deviceDpi) const
{
    size = usableSize(size);
    QFont font(m_fontName);
    font.setHintingPreference(QFont::PreferNoHinting);
    // Qt turns points into pixels at the device's dpi; undo that so the
    // font is size units high on this device.
    if (size > 0.0 && deviceDpi > 0)
        font.setPointSizeF(size * 72.0 / deviceDpi);
    return font;
}

} // namespace quillet
