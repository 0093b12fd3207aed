// DynaPDFMBS: text, colour and shapes on the page being edited.

#include "pdf/dynapdf.h"

#include "pdf/internal/dynapdf_impl.h"
#include "pdf/internal/sys_fonts.h"

#include <cmath>
#include <numbers>

namespace quillet {

namespace {

// Converts a colour's 0–255 channels into the three 0–1 operands of the rg/RG operators; a red
// channel of 255 gives 1 and one of 51 gives 0.2.
std::string rgb(Colour c)
{
    return pdfNumber(colourRed(c) / 255.0) + ' ' + pdfNumber(colourGreen(c) / 255.0) + ' '
           + pdfNumber(colourBlue(c) / 255.0);
}

// Maps a DynaPDFMBS paint mode to the operator that ends a path: fill, stroke, or both. An unknown
// mode yields nullptr, which Rectangle and DrawCircle turn into an ErrArgument failure.
const char *paintOperator(int mode)
{
    switch (mode) {
    case DynaPDFMBS::FillOnly: return "f";
    case DynaPDFMBS::OutlineOnly: return "S";
    case DynaPDFMBS::FillAndOutline: return "B";
    default: return nullptr;
    }
}

} // namespace

// Appends raw content operators to the open page's buffer. Callers must have checked that a page
// is open, since page is dereferenced without a test.
void DynaPDFMBS::Impl::draw(const std::string &ops)
{
    page->content += ops;
}

// One DocFont per face for the whole document, keyed by the face's raw pointer. The first request
// for a face creates its placeholder Type0 object, and later calls, from any page, return that
// same entry and object.
DynaPDFMBS::Impl::DocFont &DynaPDFMBS::Impl::docFont(const std::shared_ptr<const pdfimpl::FontFace> &face)
{
    DocFont &font = docFonts[face.get()];
    if (!font.face) {
        font.face = face;
        // A placeholder; CloseFile fills it once the glyphs are known.
        font.type0 = doc->makeIndirectObject(QPDFObjectHandle::newDictionary());
    }
    return font;
}

// The per-page cache returns the name given earlier on this page, so a font's resource is added to
// the page's /Font dictionary once.
std::string DynaPDFMBS::Impl::fontResourceName(DocFont &font)
{
    if (auto it = page->fontNames.find(font.face.get()); it != page->fontNames.end())
        return it->second;
    // Creates /Resources and /Font when the page lacks them, so the name search below always has a
    // dictionary to look in.
    QPDFObjectHandle pageObject = page->object;
    QPDFObjectHandle resources = pageObject.getKey("/Resources");
    if (!resources.isDictionary()) {
        resources = QPDFObjectHandle::newDictionary();
        pageObject.replaceKey("/Resources", resources);
    }
    QPDFObjectHandle fontDict = resources.getKey("/Font");
    if (!fontDict.isDictionary()) {
        fontDict = QPDFObjectHandle::newDictionary();
        resources.replaceKey("/Font", fontDict);
    }
    // Never take a name the page already uses for another font.
    std::string name;
    // Takes the first free /QfN. If /Qf1 belongs to another font, /Qf2 is tried next. A name that
    // already holds this font's own Type0 object is reused instead of being added again.
    for (int n = 1;; ++n) {
        name = "/Qf" + std::to_string(n);
        if (!fontDict.hasKey(name)) {
            fontDict.replaceKey(name, font.type0);
            break;
        }
        QPDFObjectHandle existing = fontDict.getKey(name);
        if (existing.isIndirect() && existing.getObjGen() == font.type0.getObjGen())
            break;
    }
    page->fontNames[font.face.get()] = name;
    return name;
}

// --- text ------------------------------------------------------------------

int DynaPDFMBS::SetFont(const QString &name, std::int64_t style, double size, bool /*embed*/,
                        int /*codePage*/)
{
    // Answers -1 when the size is not finite, when the lookup fails, or when the guard's fallback
    // applies.
    return d->guard<int>(-1, [&] {
        if (!d->finite({size}, "SetFont"))
            return -1;
        // The font in force again (a stamp sets it for every line of every
        // page): only the size changes.
        if (d->currentFont >= 0 && d->currentFontStyle == style && d->currentFontName == name) {
            d->fontSize = size;
            return d->currentFont;
        }
        // Fonts already resolved are looked up by name and style, so the installed-font search and
        // file load run once per pair.
        if (const auto known = d->resolvedFonts.find({name, style}); known != d->resolvedFonts.end()) {
            d->currentFont = known->second;
            d->currentFontName = name;
            d->currentFontStyle = style;
            d->fontSize = size;
            return d->currentFont;
        }
        std::shared_ptr<const pdfimpl::FontFace> face;
        if (const auto listed = pdfimpl::findListedFont(name, style))
            face = pdfimpl::FontFace::load(listed->FilePath, listed->FaceIndex);
        // The handle is an index into d->fonts. A loaded face already in the list, compared by
        // pointer, keeps its index; otherwise it is appended.
        int handle = -1;
        if (face) {
            for (std::size_t i = 0; i < d->fonts.size(); ++i)
                if (d->fonts[i] == face)
                    handle = int(i);
            if (handle < 0) {
                d->fonts.push_back(face);
                handle = int(d->fonts.size() - 1);
            }
        } else {
            // With no installed match, an empty slot is appended and the OnFontNotFound event is
            // offered its handle. The answer counts only if it indexes a non-null face; otherwise
            // the call fails.
            d->fonts.push_back(nullptr);
            handle = int(d->fonts.size() - 1);
            const int answer = Event_OnFontNotFound(handle, name, style, 0, false);
            if (answer < 0 || answer >= int(d->fonts.size()) || !d->fonts[std::size_t(answer)]) {
                d->fail(ErrFontNotFound, QStringLiteral("the font \"%1\" is not installed").arg(name));
                return -1;
            }
            handle = answer;
        }
        d->currentFont = handle;
        d->currentFontName = name;
        d->currentFontStyle = style;
        d->fontSize = size;
        d->resolvedFonts[{name, style}] = handle;
        return handle;
    });
}

double DynaPDFMBS::GetTextWidth(const QString &text)
{
    return d->guard<double>(0.0, [&] {
        if (d->currentFont < 0)
            return d->fail(ErrState, QStringLiteral("GetTextWidth: no font set")), 0.0;
        // Width in the units of the current size: the text is laid out into runs, possibly over
        // several faces, and their advances are summed.
        return pdfimpl::runsWidth(pdfimpl::layoutText(d->fonts[std::size_t(d->currentFont)], text),
                                  d->fontSize);
    });
}

double DynaPDFMBS::GetTextHeight(int /*align*/, const QString & /*text*/)
{
    if (d->currentFont < 0)
        return d->fail(ErrState, QStringLiteral("GetTextHeight: no font set")), 0.0;
    const auto &face = d->fonts[std::size_t(d->currentFont)];
    // Line height from the face's metrics, ignoring alignment and text. An ascender of 800, a
    // descender of -200, 1000 units per em and size 12 give (800+200)*12/1000 = 12.
    return (face->ascender() - face->descender()) * d->fontSize / face->unitsPerEm();
}

double DynaPDFMBS::GetDescent()
{
    if (d->currentFont < 0)
        return d->fail(ErrState, QStringLiteral("GetDescent: no font set")), 0.0;
    const auto &face = d->fonts[std::size_t(d->currentFont)];
    // descender() is negative in the font; the layer reports the depth.
    return -face->descender() * d->fontSize / face->unitsPerEm();
}

// Writes the text as one BT/ET block, rotated by angle degrees about (x, y). Radius and yOrigin
// are only checked to be finite.
bool DynaPDFMBS::WriteAngleText(const QString &text, double angle, double x, double y,
                                double radius, double yOrigin)
{
    return d->guard<bool>(false, [&] {
        if (!d->finite({angle, x, y, radius, yOrigin}, "WriteAngleText") || !d->needPage("WriteAngleText"))
            return false;
        if (d->currentFont < 0)
            return d->fail(ErrState, QStringLiteral("WriteAngleText: no font set"));
        if (text.isEmpty())
            return true;
        const auto primary = d->fonts[std::size_t(d->currentFont)];
        const double size = d->fontSize;
        const double rad = angle * std::numbers::pi / 180.0;
        const double cs = std::cos(rad), sn = std::sin(rad);

        // The text matrix rotates counterclockwise. At 90 degrees it is approximately "0 1 -1 0 x
        // y", so the baseline runs upward from (x, y).
        const std::string matrix = pdfNumber(cs) + ' ' + pdfNumber(sn) + ' ' + pdfNumber(-sn) + ' '
                                   + pdfNumber(cs) + ' ' + pdfNumber(x) + ' ' + pdfNumber(y) + " Tm\n";
        std::string ops = "BT\n";
        // Glyphs go out as shaped: the TJ numbers carry the difference
        // between the shaped advances and the widths of the font's /W. They
        // count in thousandths of the size, whatever the face, so what is
        // pending carries over from one face's run to the next.
        std::string array;
        // In TJ a positive number moves the next glyph left, so rightward movement is stored here
        // and written negated below.
        double pending = 0.0; // thousandths of an em to move right
        double rise = 0.0;
        auto flush = [&] {
            if (!array.empty())
                ops += '[' + array + "] TJ\n";
            array.clear();
        };
        char hex[8];
        bool placed = false;
        for (const pdfimpl::TextRun &run : pdfimpl::layoutText(primary, text)) {
            const auto &face = run.face;
            Impl::DocFont &font = d->docFont(face);
            flush();
            // Each run selects its own face through Tf. The matrix is set only with the first Tf,
            // because the text position then carries on from run to run.
            ops += d->fontResourceName(font) + ' ' + pdfNumber(size) + " Tf\n";
            if (!placed) {
                ops += matrix;
                placed = true;
            }
            const double upem = face->unitsPerEm();
            // Converts font units to thousandths of an em. An advance of 1024 in a face with 2048
            // units per em is 500.
            auto thousandths = [&](double units) { return units * 1000.0 / upem; };
            for (const auto &g : run.glyphs) {
                if (g.gid == 0) {
                    // No installed font has the character: a gap as wide as
                    // the .notdef, the same in every viewer (some draw that
                    // glyph as a box, some not at all) and in the preview.
                    pending += thousandths(g.xAdvance);
                    continue;
                }
                pending += thousandths(g.xOffset);
                // A vertical offset becomes a text rise in user units. An offset of 205 at 2048
                // units per em and size 10 is about 1.0.
                const double glyphRise = g.yOffset * size / upem;
                // Ts cannot appear inside a TJ array, so the array is flushed before the rise
                // changes.
                if (std::fabs(glyphRise - rise) > 0.0001) {
                    flush();
                    rise = glyphRise;
                    ops += pdfNumber(rise) + " Ts\n";
                }
                if (std::fabs(pending) >= 0.001) {
                    array += pdfNumber(-pending);
                    pending = 0.0;
                }
                // By hand: snprintf was a good part of writing a stamp's text.
                static const char digits[] = "0123456789ABCDEF";
                // Glyph ids are written as four hex digits for the two-byte encoding of the Type0
                // font. Id 419 becomes <01A3>.
                const unsigned gid = unsigned(g.gid & 0xFFFF);
                hex[0] = '<';
                for (int i = 0; i < 4; ++i)
                    hex[1 + i] = digits[(gid >> (12 - 4 * i)) & 15];
                hex[5] = '>';
                array.append(hex, 6);
                // The shaped x offset was added before the glyph and is taken back here. What
                // remains is the shaped advance minus the width the viewer will apply from /W, so
                // only the difference moves the next glyph.
                pending += thousandths(g.xAdvance - g.xOffset - face->glyphAdvance(g.gid));
                // A glyph keeps the first text met for it.
                QString &known = font.used[g.gid];
                if (known.isEmpty())
                    known = g.text;
            }
        }
        flush();
        // Resets the rise so text drawn after this block starts on its baseline.
        if (rise != 0.0)
            ops += "0 Ts\n";
        ops += "ET\n";
        d->draw(ops);
        return true;
    });
}

// --- colour and shapes -------------------------------------------------------

bool DynaPDFMBS::SetFillColor(Colour colour)
{
    // The colour is kept even with no page open, so it is in force for the next page.
    d->state.fill = colour;
    if (d->page)
        d->draw(rgb(colour) + " rg\n");
    return true;
}

bool DynaPDFMBS::SetStrokeColor(Colour colour)
{
    d->state.stroke = colour;
    if (d->page)
        d->draw(rgb(colour) + " RG\n");
    return true;
}

bool DynaPDFMBS::SetLineWidth(double width)
{
    if (!d->finite({width}, "SetLineWidth"))
        return false;
    // Zero is accepted; only negative or non-finite widths are refused.
    if (width < 0)
        return d->fail(ErrNumber, QStringLiteral("SetLineWidth: negative width"));
    d->state.lineWidth = width;
    if (d->page)
        d->draw(pdfNumber(width) + " w\n");
    return true;
}

bool DynaPDFMBS::SaveGraphicState()
{
    if (!d->needPage("SaveGraphicState"))
        return false;
    // The saved state and the depth let RestoreGraphicState return the colours and width. When the
    // page ends, they let its open levels be closed.
    d->page->stack.push_back(d->state);
    ++d->page->depth;
    d->draw("q\n");
    return true;
}

// Concatenates a rotation by angle degrees, then a move to the origin, onto the current matrix. It
// lasts until the enclosing graphics state is restored.
bool DynaPDFMBS::RotateCoords(double angle, double originX, double originY)
{
    if (!d->finite({angle, originX, originY}, "RotateCoords") || !d->needPage("RotateCoords"))
        return false;
    const double rad = angle * std::numbers::pi / 180.0;
    const double cs = std::cos(rad), sn = std::sin(rad);
    d->draw(pdfNumber(cs) + ' ' + pdfNumber(sn) + ' ' + pdfNumber(-sn) + ' ' + pdfNumber(cs) + ' '
            + pdfNumber(originX) + ' ' + pdfNumber(originY) + " cm\n");
    return true;
}

bool DynaPDFMBS::RestoreGraphicState()
{
    if (!d->needPage("RestoreGraphicState"))
        return false;
    // Refusing a Q at depth zero keeps the page's q/Q balanced, so drawing cannot pop states of
    // the content it is added to.
    if (d->page->depth == 0)
        return d->fail(ErrState, QStringLiteral("RestoreGraphicState without SaveGraphicState"));
    d->state = d->page->stack.back();
    d->page->stack.pop_back();
    --d->page->depth;
    d->draw("Q\n");
    return true;
}

bool DynaPDFMBS::Rectangle(double x, double y, double width, double height, int mode)
{
    if (!d->finite({x, y, width, height}, "Rectangle") || !d->needPage("Rectangle"))
        return false;
    const char *op = paintOperator(mode);
    if (!op)
        return d->fail(ErrArgument, QStringLiteral("Rectangle: unknown fill mode %1").arg(mode));
    // The width and height go to re unchanged, so negative values draw the rectangle on the other
    // side of (x, y).
    d->draw(pdfNumber(x) + ' ' + pdfNumber(y) + ' ' + pdfNumber(width) + ' ' + pdfNumber(height)
            + " re " + op + '\n');
    return true;
}

bool DynaPDFMBS::DrawCircle(double x, double y, double radius, int mode)
{
    if (!d->finite({x, y, radius}, "DrawCircle") || !d->needPage("DrawCircle"))
        return false;
    const char *op = paintOperator(mode);
    if (!op)
        return d->fail(ErrArgument, QStringLiteral("DrawCircle: unknown fill mode %1").arg(mode));
    // Four cubic arcs; this constant puts their midpoints on the circle.
    const double r = std::fabs(radius);
    const double k = 0.5522847498 * r;
    auto pt = [](double px, double py) { return pdfNumber(px) + ' ' + pdfNumber(py) + ' '; };
    // Starts at the rightmost point and goes counterclockwise through the top, left and bottom,
    // then closes the path with h.
    std::string ops = pt(x + r, y) + "m\n";
    ops += pt(x + r, y + k) + pt(x + k, y + r) + pt(x, y + r) + "c\n";
    ops += pt(x - k, y + r) + pt(x - r, y + k) + pt(x - r, y) + "c\n";
    ops += pt(x - r, y - k) + pt(x - k, y - r) + pt(x, y - r) + "c\n";
    ops += pt(x + k, y - r) + pt(x + r, y - k) + pt(x + r, y) + "c\nh " + op + '\n';
    d->draw(ops);
    return true;
}

} // namespace quillet
