#pragma once

#include "core/stamp_settings.h"

#include <QString>

#include <array>
#include <cstdint>

namespace quillet {

class DynaPDFMBS;

// What the stamp drawing reads besides its parameters: the settings, the
// seven fields of the main window (index 0 the number, 1 to 6 the stamp
// lines) with their font sizes already read as numbers, and the preview's
// widest-line index. Taken by value so that drawing needs no window.
struct StampFields
{
    StampSettings settings;
    std::array<QString, 7> texts;
    std::array<double, 7> sizes{};
    std::int64_t idx_line_max = 0;
};

// Draws a kind 1 stamp (number in a circle over up to six centred lines,
// optional frame) on the page that pdf has open for editing.
//   h          stamp height from the preview, used only at the bottom
//   number     the document number printed on this page
//   lastPage   page text that replaces "#i" when the widest line is measured
//   pageCount  replaces "#n"
//   page       replaces "#i" in the printed lines
// Draws only through pdf; no result of the layer is tested (its failures go
// to its error callback). Coordinates that are not finite are never handed
// to the layer: such a text or shape is left out. Leaves the layer's fill
// and stroke colour, line width and font as it set them.
void do_tampon1(DynaPDFMBS &pdf, const StampFields &fields, int h, const QString &number,
                Colour colour, int lastPage, int pageCount, int page);

// Draws a kind 2 seal (two circles, line 1 along the top arc, line 2 along
// the bottom arc, line 3, the number and line 4 in the middle) on the page
// that pdf has open for editing. Parameters as for do_tampon1. When an arc's
// baseline radius comes out zero or negative (a line-1 size far larger than
// the middle block) that arc's text cannot be set and is left out; the rest
// of the seal is drawn. Same failure contract as do_tampon1.
void do_tampon2(DynaPDFMBS &pdf, const StampFields &fields, int h, const QString &number,
                Colour colour, int lastPage, int pageCount, int page);

} // namespace quillet
