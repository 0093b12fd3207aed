#include "ui/main_window/preview_font_metrics.h"

#include "pdf/font_metrics.h"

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
    const Key key{path, index, size};
    if (auto it = fonts.find(key); it != fonts.end())
        return it->second;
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
    return font;
}

} // namespace

PreviewFontMetrics::PreviewFontMetrics(const QString &fontName)
    : m_fontName(fontName)
{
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
    const double w = MeasureTextWidth(m_fontName, 0, size, text);
    if (w >= 0.0)
        return w;
    return QFontMetricsF(fontAt(size), &measuringDevice()).horizontalAdvance(text);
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
                                  double size) const
{
    size = usableSize(size);
    if (size <= 0.0 || text.isEmpty())
        return false;
    const std::vector<GlyphRunLayout> layout = LayoutText(m_fontName, 0, size, text);
    if (layout.empty())
        return false;
    std::vector<QGlyphRun> runs;
    for (const GlyphRunLayout &part : layout) {
        const QRawFont font = rawFont(part.filePath, part.faceIndex, size);
        if (!font.isValid())
            return false;
        QList<quint32> glyphs;
        QList<QPointF> positions;
        for (std::size_t i = 0; i < part.glyphs.size(); ++i) {
            glyphs.push_back(part.glyphs[i]);
            positions.push_back(QPointF(part.x[i], -part.y[i]));
        }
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
