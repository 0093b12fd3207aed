#pragma once

#include "core/number_format.h"

#include "ui/main_window/stamp_preview_layout.h"

#include "pdf/font_metrics.h"

#include <QFont>
#include <QPainter>
#include <QPointF>
#include <QRectF>
#include <QString>

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

namespace quillet {

// What the preview measured and laid out in the PDF layer's fonts, kept from
// paint to paint: a text is shaped once per change of its text, font or
// size, however often it is painted, and a seal's ring takes each of its
// characters from here. Holds what the paints since the last new layout
// used, nothing older. The window's thread only.
class PreviewTextCache
{
public:
    // Texts shaped so far (widths measured and glyphs laid out): the work
    // that grows with the texts' length.
    std::int64_t shapings() const { return m_shapings; }
    // Ends a paint that laid the stamp out anew: what it did not use goes.
    void endPaint();

private:
    friend class PreviewFontMetrics;
    struct Key
    {
        QString font;
        double size = 0.0;
        QString text;
        bool operator==(const Key &other) const = default;
    };
    struct KeyHash
    {
        std::size_t operator()(const Key &key) const;
    };
    struct Entry
    {
        std::optional<double> width;
        std::optional<std::vector<double>> advances;
        std::optional<std::vector<GlyphRunLayout>> layout;
        std::uint64_t usedIn = 0;
    };
    Entry &entry(const QString &font, double size, const QString &text);

    std::unordered_map<Key, Entry, KeyHash> m_entries;
    std::uint64_t m_paint = 1;
    std::int64_t m_shapings = 0;
};

// Measures in points with the PDF layer's metrics (HarfBuzz advances and
// font extents), never in screen pixels: a size of 12 measures 12 units on
// every screen, and the stamp height the preview hands to the stamping run
// is the one the page's stamp has. Fractional sizes measure as they are.
class PreviewFontMetrics final : public PreviewMeasurer
{
public:
    // Without a cache every call measures and lays out anew.
    explicit PreviewFontMetrics(const QString &fontName, PreviewTextCache *cache = nullptr);

    double width(const QString &text, double size) const override;
    double ascent(double size) const override;
    double lineHeight(double size) const override;
    // Kept per text, font and size with a cache.
    std::vector<double> advances(const QString &text, double size) const override;

    // The font to draw with at size, on a device of the given logical dpi,
    // so that it draws exactly as large as it measures here.
    QFont drawingFont(double size, int deviceDpi) const;

    // Draws text at size with its baseline's start at origin (painter units
    // of one point) with the very glyphs and faces the stamp gets, the
    // painter's pen giving the colour. False, and nothing drawn, when the PDF
    // layer has no font for it or a face cannot be loaded for the screen.
    // With visibleArea (in the painter's device, before its transform), the
    // glyphs that cannot reach it are left out: the picture is the same.
    bool drawText(QPainter &painter, const QPointF &origin, const QString &text, double size,
                  const std::optional<QRectF> &visibleArea = std::nullopt) const;

    // The box in which drawText can draw text at size, in the text's own
    // units from its origin on the baseline (y down): the union of its
    // glyphs' outline boxes, a null rectangle when it has no glyph. None
    // when drawText cannot draw it (no font, a face that cannot be loaded).
    std::optional<QRectF> inkBox(const QString &text, double size) const;

    // Sizes the preview can draw: not finite or not above 0 give 0 (nothing
    // drawn, nothing measured), and sizes are capped as the stamping run caps
    // them (readFontSize), so that absurd entries cannot stall the window.
    static double usableSize(double size);
    static constexpr double kMaxSize = quillet::kMaxFontSize;

    // How far from its origin a glyph of a text at size may draw, in its
    // own units: beyond this, it cannot be seen.
    static double reach(double size) { return 4.0 * size; }

private:
    QFont fontAt(double size) const;
    double measuredWidth(const QString &text, double size) const;
    // The cached layout, or one made into `uncached` without a cache.
    const std::vector<GlyphRunLayout> &laidOut(const QString &text, double size,
                                               std::vector<GlyphRunLayout> &uncached) const;

    QString m_fontName;
    PreviewTextCache *m_cache;
};

} // namespace quillet
