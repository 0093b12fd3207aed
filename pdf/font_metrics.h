#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <vector>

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
// it (characters the font lacks measured in the faces that draw them);
// negative when no font is found.
double MeasureTextWidth(const QString &family, std::int64_t style, double size,
                        const QString &text);

// One face's part of a text as WriteAngleText draws it: the face's file,
// its glyph ids, and their origins in points from the text's origin on the
// baseline (x to the right, y up).
struct GlyphRunLayout
{
    QString filePath;
    int faceIndex = 0;
    std::vector<std::uint32_t> glyphs;
    std::vector<double> x, y;
};

// The glyphs of text at size in the font MeasureFont measures, face by face
// in drawing order, exactly as the stamp draws them (the same faces for
// characters the font lacks; a character no font has is a gap as wide as
// the .notdef, no glyph); empty when no font is found or the text is empty.
std::vector<GlyphRunLayout> LayoutText(const QString &family, std::int64_t style, double size,
                                       const QString &text);

// A face of GlyphRunLayout as a font file of its own, for drawing it on the
// screen; empty when it cannot be read.
QByteArray FaceFontFile(const QString &filePath, int faceIndex);

// The family name (as GetSysFontInfos lists it) of the font SetFont takes
// for that name and style: the listed font, else fontconfig's substitute
// that a missing font is replaced with. Empty when there is none.
QString FamilyOfFont(const QString &name, std::int64_t style);

} // namespace quillet
