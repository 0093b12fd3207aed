#include "ui/main_window/preview_font_metrics.h"

#include "pdf/font_metrics.h"

#include <QFontMetricsF>
#include <QImage>

#include <algorithm>
#include <cmath>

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
