#include "ui/main_window/stamp_preview_layout.h"

#include "engine/geometry.h"

#include <QSet>

#include <cmath>
#include <iterator>

namespace quillet {

namespace {

PreviewShape textShape(const QString &text, double size, double x, double y,
                       double rotation = 0.0)
{
    PreviewShape s;
    s.kind = PreviewShape::Kind::Text;
    s.text = text;
    s.size = size;
    s.x = x;
    s.y = y;
    s.rotation = rotation;
    return s;
}

PreviewShape circle(double cx, double cy, double diameter, bool filled)
{
    PreviewShape s;
    s.kind = PreviewShape::Kind::Oval;
    s.x = cx;
    s.y = cy;
    s.width = diameter;
    s.height = diameter;
    s.filled = filled;
    return s;
}

// The code points of a text, each as its own string.
std::vector<QString> characters(const QString &text)
{
    std::vector<QString> out;
    // A high surrogate followed by a low one makes one two-unit code point; any other unit, a lone
    // surrogate included, stands alone, so the loop always advances and ends.
    for (qsizetype i = 0; i < text.size();) {
        const qsizetype n =
            (text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
                ? 2
                : 1;
        out.push_back(text.mid(i, n));
        i += n;
    }
    return out;
}

} // namespace

// Measures each code point alone, so kerning between neighbours is not counted; the sum can differ
// from width of the whole text.
std::vector<double> PreviewMeasurer::advances(const QString &text, double size) const
{
    std::vector<double> out;
    for (const QString &ch : characters(text))
        out.push_back(width(ch, size));
    return out;
}

namespace {

// One shape per character along a circle of radius r about (0, cy): each
// character centred on the middle of its own advance within the whole line.
// direction +1 runs clockwise (over the top), -1 anticlockwise (under the
// bottom).
void setAlongArc(std::vector<PreviewShape> &shapes, const QString &text, double size,
                 double r, double cy, double centreAngle, int direction,
                 const PreviewMeasurer &measure)
{
    // The negated test also returns on a NaN radius.
    if (text.isEmpty() || !(r > 0.0))
        return;
    const double whole = measure.width(text, size);
    // The arc angle of a length L is L / r, so the text starts half its angle before centreAngle.
    // For example, r = 50 and whole = 100 start one radian before it.
    const double start = centreAngle - direction * whole / (2.0 * r);
    // Each character's place comes from the width of the text up to it. A
    // pasted text of thousands of characters would make that quadratic and
    // stall the window, so past kExactArcLength characters the widths are
    // summed instead.
    constexpr std::size_t kExactArcLength = 256;
    const std::vector<QString> chars = characters(text);
    const bool exact = chars.size() <= kExactArcLength;
    const std::vector<double> own = measure.advances(text, size);
    shapes.reserve(shapes.size() + chars.size());
    QString prefix;
    double before = 0.0;
    for (std::size_t i = 0; i < chars.size(); ++i) {
        const QString &ch = chars[i];
        // The prefix grows only in exact mode; past the threshold it stays empty and is never
        // measured.
        prefix += exact ? ch : QString();
        // A measurer whose advances return fewer entries than there are characters gives the rest
        // an advance of 0.
        const double advance = i < own.size() ? own[i] : 0.0;
        const double upTo = exact ? measure.width(prefix, size) : before + advance;
        // (before + upTo) / 2 is the middle of this character's span. With r = 50, a first
        // character 10 wide gives (0 + 10) / 100 = 0.1 rad past start, that is 5 units along the
        // arc.
        const double theta = start + direction * (before + upTo) / (2.0 * r);
        // With y growing downwards, 3π/2 lies at the top of the circle and π/2 at the bottom. The
        // rotation is taken relative to centreAngle, so the middle character stands upright.
        shapes.push_back(textShape(ch, size, r * std::cos(theta), cy + r * std::sin(theta),
                                   theta - centreAngle));
        shapes.back().width = advance;
        before = upTo;
    }
}

// Lays out ring line `index` (0 for line 1, 1 for line 2), or moves it
// from `previous` when it is the same line on the same circle.
void placeArcLine(PreviewLayout &out, std::size_t index, const QString &text, double size,
                  double r, double cy, double centreAngle, int direction,
                  const PreviewMeasurer &measure, PreviewLayout *previous)
{
    PreviewArcLine &line = out.arcs[index];
    line.text = text;
    line.size = size;
    line.radius = r;
    // Offsets in distinct and count are relative to this index in out.shapes.
    const std::size_t first = out.shapes.size();
    const PreviewArcLine *before = previous ? &previous->arcs[index] : nullptr;
    std::size_t from = previous ? previous->arcBegin : 0;
    if (index == 1 && previous)
        from += previous->arcs[0].count;
    // The centre angle and direction are not compared: layoutKind2 passes the same pair for each
    // index on every call. The size check keeps the moved range inside the previous shapes.
    if (before && previous->cy == cy && before->text == text && before->size == size
        && before->radius == r && from + before->count <= previous->shapes.size()) {
        // The moved shapes are left emptied in previous, which is why previous must not be used
        // afterwards.
        const auto begin = previous->shapes.begin() + std::ptrdiff_t(from);
        out.shapes.insert(out.shapes.end(), std::make_move_iterator(begin),
                          std::make_move_iterator(begin + std::ptrdiff_t(before->count)));
        line.distinct = before->distinct;
        // Its measures looked up again, so that a measurer that keeps them
        // keeps them while the line stands.
        measure.width(text, size);
        // Each distinct character is measured once, not once per occurrence, so a long line costs
        // only a few dozen lookups.
        for (const std::size_t offset : line.distinct)
            measure.width(out.shapes[first + offset].text, size);
    } else {
        setAlongArc(out.shapes, text, size, r, cy, centreAngle, direction, measure);
        QSet<QString> seen;
        // Records the first offset of each character text, in order of first appearance.
        for (std::size_t i = first; i < out.shapes.size(); ++i) {
            if (!seen.contains(out.shapes[i].text)) {
                seen.insert(out.shapes[i].text);
                line.distinct.push_back(i - first);
            }
        }
    }
    line.count = out.shapes.size() - first;
}

} // namespace

// The layout grows downwards from y = 10, and m tracks the widest text so far.
PreviewLayout layoutKind1(const PreviewTexts &texts, const PreviewOptions &options,
                          const PreviewMeasurer &measure)
{
    PreviewLayout out;
    const QString &num = texts.number;
    const double s0 = texts.sizes[0];
    const double w0 = num.isEmpty() ? 0.0 : measure.width(num, s0);
    double m = w0;
    double y = 10.0;
    out.idx_line_max = 0;

    if (!num.isEmpty()) {
        const double a0 = measure.ascent(s0);
        // The circle is 2·s0 across unless the number needs more. For s0 = 12 and w0 = 10, 5 ≤ 7
        // gives d = 12; for w0 = 20, 10 > 7 gives d = 15.
        const double d = (w0 / 2.0 <= s0 - 5.0) ? s0 : w0 / 2.0 + 5.0;
        out.shapes.push_back(circle(0.0, y + d, 2.0 * d, !options.fl_petit_rond));
        // Lowering the baseline by half the ascent roughly centres the glyphs on the circle's
        // centre.
        out.shapes.push_back(textShape(num, s0, 0.0, y + d + a0 / 2.0));
        y += 2.0 * d + 2.0;
    }
    y += 15.0;

    for (int i = 1; i <= 6; ++i) {
        const QString &t = texts.lines[std::size_t(i)];
        if (t.isEmpty())
            continue;
        const double s = texts.sizes[std::size_t(i)];
        const double w = measure.width(t, s);
        // A strictly wider text is needed, so on a tie the earlier line stays; idx_line_max is 0
        // when the number is widest or no line is set.
        if (w > m) {
            m = w;
            out.idx_line_max = i;
        }
        out.shapes.push_back(textShape(t, s, 0.0, y));
        y += s + 2.0;
    }

    if (options.fl_frame) {
        PreviewShape frame;
        frame.kind = PreviewShape::Kind::Rectangle;
        frame.x = 0.0;
        frame.y = y / 2.0;
        frame.width = m + 15.0;
        frame.height = y - 10.0;
        frame.filled = !options.fl_cadre_tr;
        // Inserting at the front paints the frame beneath every other shape. Its centre, y/2, and
        // its height, y − 10, span the layout between 5 and y − 5.
        out.shapes.insert(out.shapes.begin(), frame);
        y += 2.0;
        m += 20.0;
    }

    out.h_tampon = y - 10.0;
    out.width = m;
    // Kind 1 has no ring, so arcBegin marks the end of the shapes.
    out.arcBegin = out.shapes.size();
    return out;
}

PreviewLayout layoutKind2(const PreviewTexts &texts, const PreviewOptions &options,
                          const PreviewMeasurer &measure, PreviewLayout *previous)
{
    PreviewLayout out;
    const QString &num = texts.number;
    const QString &t1 = texts.lines[1];
    const QString &t2 = texts.lines[2];
    const QString &t3 = texts.lines[3];
    const QString &t4 = texts.lines[4];
    const double s0 = texts.sizes[0];
    const double s1 = texts.sizes[1];
    const double s2 = texts.sizes[2];
    const double s3 = texts.sizes[3];
    const double s4 = texts.sizes[4];
    const double a0 = measure.ascent(s0);
    double m = num.isEmpty() ? 0.0 : measure.width(num, s0);

    // Centre block.
    const double w3 = t3.isEmpty() ? 0.0 : measure.width(t3, s3);
    if (w3 > m)
        m = w3;
    const double w4 = t4.isEmpty() ? 0.0 : measure.width(t4, s4);
    if (w4 > m)
        m = w4;
    const double line4Size = t4.isEmpty() ? 0.0 : s4;
    const double blockHeight = s0 + s3 + line4Size;
    double top;
    if (m + 20.0 > 2.0 * blockHeight) {
        top = m / 2.0 + 10.0 - s0;
    } else {
        m = 2.0 * blockHeight - 20.0;
        top = s4;
    }
    const double innerDiameter = m + 20.0;

    const double a4 = measure.ascent(s4);
    const double h4 = measure.lineHeight(s4);
    const double gap = a0 + (h4 - a4) + 2.0;
    double b3 = 10.0 + top + a4;
    double bn = b3 + gap;
    double b4 = bn + gap;
    double c = t4.isEmpty() ? (bn + b3 - a4) / 2.0 : (bn + b3 + b4 - a4) / 3.0;
    if (t3.isEmpty())
        bn = c + a0 / 2.0 - 2.0;
    if (num.isEmpty())
        b4 = b3 + gap;

    // Ring.
    const double h1 = measure.lineHeight(s1);
    const double h2 = measure.lineHeight(s2);
    double ringText;
    double ringAscent;
    // The ring band takes the taller of the two ring lines' heights, so both fit in it.
    if (h2 > h1) {
        ringText = h2;
        ringAscent = measure.ascent(s2);
    } else {
        ringText = h1;
        ringAscent = measure.ascent(s1);
    }
    // Everything moves down by the band's width, ringText + 6, so the outer circle still starts
    // near the top.
    const double shift = ringText + 6.0;
    c += shift;
    bn += shift;
    b3 += shift;
    b4 += shift;
    const double cy = c;
    const double outerDiameter = innerDiameter + 2.0 * shift;

    out.shapes.push_back(circle(0.0, cy, outerDiameter, !options.fl_gd_rond));
    out.shapes.push_back(circle(0.0, cy, innerDiameter, !options.fl_petit_rond));
    out.shapes.push_back(textShape(num, s0, 0.0, bn));
    out.shapes.push_back(textShape(t3, s3, 0.0, b3));
    if (!t4.isEmpty())
        out.shapes.push_back(textShape(t4, line4Size, 0.0, b4));

    // Arc texts: line 1 over the top with its letters' tops outward, line 2
    // under the bottom reading left to right too.
    const double innerRadius = innerDiameter / 2.0;
    const double r1 = innerRadius + 3.0 + (ringText - ringAscent);
    const double r2 = innerRadius + 3.0 + measure.ascent(s2);
    out.arcBegin = out.shapes.size();
    placeArcLine(out, 0, t1, s1, r1, cy, stamp_pi::three_half_pi, +1, measure, previous);
    placeArcLine(out, 1, t2, s2, r2, cy, stamp_pi::half_pi, -1, measure, previous);

    out.h_tampon = outerDiameter;
    out.width = outerDiameter;
    out.cy = cy;
    return out;
}

double previewX(std::int64_t posH, double stampWidth, double canvasWidth)
{
    const double half = stampWidth / 2.0;
    // For a canvas 400 wide and a stamp 100 wide: −2 gives 55, −1 gives 127.5, 1 gives 272.5, 2
    // gives 345, and any other value gives 200.
    switch (posH) {
    case -2:
        return half + 5.0;
    case -1:
        return (half + 5.0 + canvasWidth / 2.0) / 2.0;
    case 1:
        return (canvasWidth / 2.0 + canvasWidth - 5.0 - half) / 2.0;
    case 2:
        return (canvasWidth - 5.0) - half;
    default:
        return canvasWidth / 2.0;
    }
}

PreviewPlacement placePreview(const PreviewLayout &layout, bool kind1, std::int64_t posH,
                              std::int64_t posV, std::int64_t deltaY, double angleDegrees,
                              double canvasWidth, double canvasHeight)
{
    PreviewPlacement p;
    p.preview_x = previewX(posH, layout.width, canvasWidth);
    p.phi = angleDegrees / 180.0 * stamp_pi::pi;
    // A tenth larger than half the stamp's height.
    const double hh = layout.h_tampon / 2.0 * 1.1;
    // The sine and cosine terms move the origin so that the point hh below it stays where it would
    // be unrotated; with phi = 0, dx is preview_x and the top case's dy is deltaY.
    p.dx = p.preview_x + hh * std::sin(p.phi);
    const double dy = double(deltaY);
    if (posV == 0) {
        p.dy = dy + hh * (1.0 - std::cos(p.phi));
    } else {
        const double bottom = canvasHeight - dy;
        // Kind 2 at the bottom ignores the angle: its layout is placed by the circles' centre,
        // 2·cy above the bottom.
        if (kind1)
            p.dy = bottom - layout.h_tampon - 10.0 - hh * (1.0 - std::cos(p.phi));
        else
            p.dy = bottom - 2.0 * layout.cy;
    }
    return p;
}

} // namespace quillet
