#pragma once

#include <QString>

#include <hb.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

// HarfBuzz side of the PDF layer: loaded faces, shaping, measures and the
// subset font program that CloseFile embeds.
namespace quillet::pdfimpl {

class FontFace
{
public:
    // Loads the face (process-wide cache); nullptr when the file cannot be
    // read or is not a TrueType/CFF font HarfBuzz can use.
    static std::shared_ptr<const FontFace> load(const QString &path, int index);
    ~FontFace();
    FontFace(const FontFace &) = delete;
    FontFace &operator=(const FontFace &) = delete;

    struct Glyph
    {
        std::uint32_t gid = 0;
        std::int32_t xAdvance = 0, xOffset = 0, yOffset = 0; // font units
        QString text; // the characters this glyph stands for ("" for the rest of a cluster)
    };
    // Shapes text (default features, direction and script guessed).
    std::vector<Glyph> shape(const QString &text) const;
    double advance(const QString &text) const; // font units

    unsigned unitsPerEm() const { return m_upem; }
    int ascender() const { return m_ascender; }   // font units, positive
    int descender() const { return m_descender; } // font units, negative
    int lineGap() const { return m_lineGap; }
    bool isCff() const { return m_cff; }
    int glyphAdvance(std::uint32_t gid) const; // nominal (hmtx) advance
    bool hasChar(char32_t cp) const;           // its cmap maps the character
    QString path() const { return m_path; }
    int index() const { return m_index; }
    std::string postscriptName() const { return m_psName; }
    void bbox(int &xMin, int &yMin, int &xMax, int &yMax) const;
    int capHeight() const { return m_capHeight; }
    bool italic() const { return m_italicAngle != 0; }
    double italicAngle() const { return m_italicAngle; }

    // The font program holding the glyphs (plus .notdef) with their ids
    // kept; empty on failure.
    std::string subset(const std::vector<std::uint32_t> &gids) const;
    // The whole face as a font file of its own (taken out of its collection
    // when it is not the first face); empty on failure.
    std::string fontFile() const;

private:
    FontFace() = default;
    QString m_path;
    int m_index = 0;
    hb_face_t *m_face = nullptr;
    hb_font_t *m_font = nullptr;
    unsigned m_upem = 1000;
    int m_ascender = 0, m_descender = 0, m_lineGap = 0, m_capHeight = 0;
    int m_bbox[4] = {0, 0, 0, 0};
    double m_italicAngle = 0;
    bool m_cff = false;
    std::string m_psName;
};

// The face SetFont would take for a family and style word (listed font,
// else fontconfig's substitute); nullptr when none can be loaded.
std::shared_ptr<const FontFace> faceForFamily(const QString &family, std::int64_t style);

// The face that draws a character the primary face lacks: the first font of
// fontconfig's fallback order for the primary's family and style that has
// it and can be embedded; nullptr when no installed font has it.
std::shared_ptr<const FontFace> fallbackFace(const FontFace &primary, char32_t cp);

// A piece of text drawn with one face, shaped with it.
struct TextRun
{
    std::shared_ptr<const FontFace> face;
    std::vector<FontFace::Glyph> glyphs;
    double advance = 0; // of the glyphs, in the face's units
};

// Text as it is drawn and measured in the primary face: split into runs by
// face, characters the primary lacks taken from fallbackFace (those that no
// font has stay with the primary, as its .notdef, which is drawn as a gap).
// Marks, joiners and controls stay with the character before them, and so
// do spaces when that face has them.
std::vector<TextRun> layoutText(const std::shared_ptr<const FontFace> &primary, const QString &text);

// The runs' advance at size, in points.
double runsWidth(const std::vector<TextRun> &runs, double size);

} // namespace quillet::pdfimpl
