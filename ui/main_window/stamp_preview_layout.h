#pragma once

#include <QString>

#include <array>
#include <cstdint>
#include <vector>

namespace quillet {

// The stamp as the preview draws it: a group of shapes centred on the axis
// x = 0, y growing downwards from the top of the stamp's layout, in canvas
// units (a size of 12 is 12 units high).
struct PreviewShape
{
    enum class Kind { Text, Oval, Rectangle };
    Kind kind = Kind::Text;
    // Text: centred on x, standing on its baseline at y. Oval and
    // rectangle: centred on (x, y).
    double x = 0.0;
    double y = 0.0;
    double width = 0.0;  // oval, rectangle; text: its advance when known, else 0
    double height = 0.0; // oval, rectangle
    QString text;        // text
    double size = 0.0;   // text
    // Own rotation about (x, y), radians, clockwise as seen.
    double rotation = 0.0;
    // Oval, rectangle: white inside (true) or see-through (false).
    bool filled = true;
};

// Text measurement in the preview's font: advance width of a text, ascent
// and line height of the font at a size.
class PreviewMeasurer
{
public:
    virtual ~PreviewMeasurer() = default;
    virtual double width(const QString &text, double size) const = 0;
    virtual double ascent(double size) const = 0;
    virtual double lineHeight(double size) const = 0;
    // The advance of each character (code point) of text, each measured
    // alone. A measurer may keep them; this one measures each.
    virtual std::vector<double> advances(const QString &text, double size) const;
};

// What a paint reads: the document number as typed, the stamp lines after
// their "#i" and "#n" placeholders were replaced, and the sizes as numbers.
struct PreviewTexts
{
    QString number;
    std::array<QString, 7> lines; // index 1 to 6 used
    std::array<double, 7> sizes{}; // index 0 the number's size
    bool operator==(const PreviewTexts &other) const = default;
};

struct PreviewOptions
{
    bool fl_petit_rond = false; // little (inner) circle see-through
    bool fl_frame = false;      // kind 1: frame around the lines
    bool fl_cadre_tr = true;    // kind 1: frame see-through
    bool fl_gd_rond = true;     // kind 2: outer circle see-through
    bool operator==(const PreviewOptions &other) const = default;
};

// Kind 2: one of the lines set along the ring, as it was laid out.
struct PreviewArcLine
{
    QString text;
    double size = 0.0;
    double radius = 0.0; // of its baseline, about (0, cy)
    std::size_t count = 0; // its shapes, one per character
    // Where each of its characters first stands (offsets into its shapes):
    // a line of thousands holds a few dozen different ones.
    std::vector<std::size_t> distinct;
};

struct PreviewLayout
{
    std::vector<PreviewShape> shapes; // in painting order
    double h_tampon = 0.0;            // stamp height
    std::int64_t idx_line_max = -1;   // kind 1: widest text; -1 for kind 2
    double width = 0.0;               // width used for the placement
    double cy = 0.0;                  // kind 2: centre of the circles
    // Kind 2: lines 1 and 2 along the ring. Their characters are painted
    // last: the shapes from arcBegin on, line 1's then line 2's. Kind 1:
    // arcBegin is the end of the shapes.
    std::array<PreviewArcLine, 2> arcs;
    std::size_t arcBegin = 0;
};

// The kind-1 stamp: number in a circle above the lines, optional frame.
PreviewLayout layoutKind1(const PreviewTexts &texts, const PreviewOptions &options,
                          const PreviewMeasurer &measure);

// The kind-2 seal: inner circle around line 3, the number and line 4; lines
// 1 and 2 set along the ring, one shape per character. A ring line whose
// text, size, radius and centre are those it had in `previous` (laid out in
// the same font) takes its characters from there instead of being placed
// anew: they are moved, and `previous` is left to be thrown away.
PreviewLayout layoutKind2(const PreviewTexts &texts, const PreviewOptions &options,
                          const PreviewMeasurer &measure, PreviewLayout *previous = nullptr);

// Horizontal place of the stamp's axis on a canvas canvasWidth wide, for
// pos_H -2 (left) to 2 (right); any other value centres it.
double previewX(std::int64_t posH, double stampWidth, double canvasWidth);

// Where the group's origin goes on the canvas, and the group's rotation.
struct PreviewPlacement
{
    double dx = 0.0;
    double dy = 0.0;
    double phi = 0.0; // radians, clockwise as seen
    double preview_x = 0.0;
};

PreviewPlacement placePreview(const PreviewLayout &layout, bool kind1, std::int64_t posH,
                              std::int64_t posV, std::int64_t deltaY, double angleDegrees,
                              double canvasWidth, double canvasHeight);

} // namespace quillet
