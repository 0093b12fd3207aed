#pragma once

#include "core/number_format.h"

#include "ui/main_window/stamp_preview_layout.h"

#include <QFont>
#include <QPainter>
#include <QPointF>
#include <QString>

namespace quillet {

// Measures in points with the PDF layer's metrics (HarfBuzz advances and
// font extents), never in screen pixels: a size of 12 measures 12 units on
// every screen, and the stamp height the preview hands to the stamping run
// is the one the page's stamp has. Fractional sizes measure as they are.
class PreviewFontMetrics final : public PreviewMeasurer
{
public:
    explicit PreviewFontMetrics(const QString &fontName);

    double width(const QString &text, double size) const override;
    double ascent(double size) const override;
    double lineHeight(double size) const override;

    // The font to draw with at size, on a device of the given logical dpi,
    // so that it draws exactly as large as it measures here.
    QFont drawingFont(double size, int deviceDpi) const;

    // Draws text at size with its baseline's start at origin (painter units
    // of one point) with the very glyphs and faces the stamp gets, the
    // painter's pen giving the colour. False, and nothing drawn, when the PDF
    // layer has no font for it or a face cannot be loaded for the screen.
    bool drawText(QPainter &painter, const QPointF &origin, const QString &text, double size) const;

    // Sizes the preview can draw: not finite or not above 0 give 0 (nothing
    // drawn, nothing measured), and sizes are capped as the stamping run caps
    // them (readFontSize), so that absurd entries cannot stall the window.
    static double usableSize(double size);
    static constexpr double kMaxSize = quillet::kMaxFontSize;

private:
    QFont fontAt(double size) const;

    QString m_fontName;
};

} // namespace quillet
