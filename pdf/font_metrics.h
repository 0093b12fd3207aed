#pragma once

#include <QString>

#include <cstdint>

namespace quillet {

// Vertical measures of a font at a size, in points, from the same HarfBuzz
// horizontal font extents the PDF layer measures with:
// DynaPDFMBS::GetTextHeight = ascent - descent, DynaPDFMBS::GetDescent = -descent.
struct FontMetrics
{
    double ascent = 0.0;     // above the baseline, positive
    double descent = 0.0;    // below the baseline, negative
    double lineHeight = 0.0; // ascent - descent + the font's line gap
};

// Measures the system font that SetFont would take for family and style
// (a style word, see DynaPDFMBS::WeightFromStyle) at size points. When the
// family is not installed, fontconfig's substitute is measured, as the
// stamp's replacement font would be. False when no font at all is found.
bool MeasureFont(const QString &family, std::int64_t style, double size, FontMetrics &out);

// The advance width in points of text in that font, as GetTextWidth gives
// it; negative when no font is found.
double MeasureTextWidth(const QString &family, std::int64_t style, double size,
                        const QString &text);

} // namespace quillet
