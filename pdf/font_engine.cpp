/*
 * Loads font files through HarfBuzz and serves their metrics, shaping, subsets and raw font data,
 * with each face kept for the run once it loads. layoutText cuts a text into runs by the face that
 * draws each character: the primary face when it has the glyph, otherwise a face found by
 * fallbackFace. Each run's glyphs come from FontFace::shape, which gives each cluster's text to
 * its first glyph. The public functions at the end resolve a family and style through
 * faceForFamily and turn font units into the requested size by size divided by units per em. The
 * face, family and fallback caches are shared and guarded by mutexes, while shaping and layout
 * results sit in small per-thread rings of recent texts.
 */
#include "pdf/internal/font_engine.h"

#include "pdf/font_metrics.h"
#include "pdf/internal/sys_fonts.h"

#include <QFile>

#include <hb-ot.h>
#include <hb-subset.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <utility>

namespace quillet::pdfimpl {

namespace {

// The last few results of a face's work on texts, on one thread, replaced in
// turn. Faces live for the run, so the face's address names it.
template<typename Result, std::size_t Size>
class RecentTexts
{
public:
    // A linear scan of at most Size entries; the pointer stays valid only until the next remember,
    // so callers copy the result right away.
    const Result *find(const FontFace *face, const QString &text) const
    {
        for (const Entry &e : m_entries)
            if (e.face == face && e.text == text)
                return &e.result;
        return nullptr;
    }
    // Fills up to Size entries, then overwrites the oldest first: with Size 8 the ninth text
    // replaces entry 0 and the tenth replaces entry 1.
    void remember(const FontFace *face, const QString &text, const Result &result)
    {
        if (m_entries.size() < Size) {
            m_entries.push_back({face, text, result});
        } else {
            m_entries[m_next] = {face, text, result};
            m_next = (m_next + 1) % Size;
        }
    }

private:
    struct Entry
    {
        const FontFace *face;
        QString text;
        Result result;
    };
    std::vector<Entry> m_entries;
    std::size_t m_next = 0;
};

// Guards faceCache; load holds it for the whole load, so two threads asking for one face never
// load it twice.
std::mutex cacheMutex;
// Faces stay loaded for the run: a program uses a handful of fonts.
std::map<std::pair<QString, int>, std::shared_ptr<const FontFace>> &faceCache()
{
    static std::map<std::pair<QString, int>, std::shared_ptr<const FontFace>> cache;
    return cache;
}

std::uint16_t be16(const char *p)
{
    return std::uint16_t((std::uint8_t(p[0]) << 8) | std::uint8_t(p[1]));
}

} // namespace

// Returns the cached face for a path and index, or loads it, checks it and takes its metrics. A
// failure returns null and is not cached, so a later call tries again.
std::shared_ptr<const FontFace> FontFace::load(const QString &path, int index)
{
    std::lock_guard lock(cacheMutex);
    auto &cache = faceCache();
    const auto key = std::make_pair(path, index);
    if (auto it = cache.find(key); it != cache.end())
        return it->second;

    hb_blob_t *blob = hb_blob_create_from_file_or_fail(QFile::encodeName(path).constData());
    if (!blob)
        return nullptr;
    std::shared_ptr<FontFace> face(new FontFace);
    face->m_path = path;
    face->m_index = index;
    // The face keeps its own reference to the blob, so the local one can be dropped.
    face->m_face = hb_face_create(blob, unsigned(index));
    hb_blob_destroy(blob);
    hb_face_make_immutable(face->m_face);
    // A face HarfBuzz could not read has no glyphs and is rejected here.
    if (hb_face_get_glyph_count(face->m_face) == 0)
        return nullptr;
    hb_blob_t *cff = hb_face_reference_table(face->m_face, HB_TAG('C', 'F', 'F', ' '));
    face->m_cff = hb_blob_get_length(cff) > 0;
    hb_blob_destroy(cff);
    hb_blob_t *glyf = hb_face_reference_table(face->m_face, HB_TAG('g', 'l', 'y', 'f'));
    const bool hasGlyf = hb_blob_get_length(glyf) > 0;
    hb_blob_destroy(glyf);
    if (!face->m_cff && !hasGlyf)
        return nullptr; // CFF2 and bitmap-only fonts cannot be embedded here
    face->m_upem = hb_face_get_upem(face->m_face);
    // A units-per-em of zero becomes 1000, which keeps every later division by it defined.
    if (face->m_upem == 0)
        face->m_upem = 1000;
    face->m_font = hb_font_create(face->m_face);
    // With the scale equal to units per em, every HarfBuzz metric and advance comes out in font
    // units.
    hb_font_set_scale(face->m_font, int(face->m_upem), int(face->m_upem));
    hb_font_make_immutable(face->m_font);

    hb_font_extents_t extents{};
    hb_font_get_h_extents(face->m_font, &extents);
    face->m_ascender = extents.ascender;
    face->m_descender = extents.descender;
    face->m_lineGap = extents.line_gap;
    // Without usable vertical extents, 80% of the em goes above and 20% below: at 2048 units per
    // em that is 1638 and -409.
    if (face->m_ascender <= 0 && face->m_descender >= 0) {
        face->m_ascender = int(face->m_upem * 0.8);
        face->m_descender = -int(face->m_upem * 0.2);
    }
    hb_position_t cap = 0;
    face->m_capHeight = hb_ot_metrics_get_position(face->m_font, HB_OT_METRICS_TAG_CAP_HEIGHT, &cap)
                            ? cap
                            : face->m_ascender;

    hb_blob_t *head = hb_face_reference_table(face->m_face, HB_TAG('h', 'e', 'a', 'd'));
    unsigned length = 0;
    const char *data = hb_blob_get_data(head, &length);
    // head stores xMin, yMin, xMax and yMax as signed 16-bit values at offsets 36 to 43, hence the
    // 44-byte minimum.
    if (data && length >= 44)
        for (int i = 0; i < 4; ++i)
            face->m_bbox[i] = std::int16_t(be16(data + 36 + 2 * i));
    hb_blob_destroy(head);
    hb_blob_t *post = hb_face_reference_table(face->m_face, HB_TAG('p', 'o', 's', 't'));
    data = hb_blob_get_data(post, &length);
    if (data && length >= 8)
        face->m_italicAngle = std::int16_t(be16(data + 4)) + be16(data + 6) / 65536.0;
    hb_blob_destroy(post);

    char name[128] = {};
    unsigned size = sizeof(name);
    if (hb_ot_name_get_utf8(face->m_face, HB_OT_NAME_ID_POSTSCRIPT_NAME, HB_LANGUAGE_INVALID,
                            &size, name) > 0)
        face->m_psName = name;
    // A PDF name: printable ASCII without delimiters or spaces.
    std::string clean;
    // "My Font-Bold" becomes "MyFont-Bold", and a name with nothing left becomes "Font".
    for (char c : face->m_psName)
        if (c > 32 && c < 127 && !std::strchr("()<>[]{}/%#", c))
            clean += c;
    face->m_psName = clean.empty() ? std::string("Font") : clean;

    cache[key] = face;
    return face;
}

FontFace::~FontFace()
{
    hb_font_destroy(m_font);
    hb_face_destroy(m_face);
}

// Shapes text with the font's default features and returns one glyph per shaped position, with
// advances and offsets in font units; the last eight texts shaped on each thread are kept.
std::vector<FontFace::Glyph> FontFace::shape(const QString &text) const
{
    std::vector<Glyph> glyphs;
    if (text.isEmpty())
        return glyphs;
    // A stamp measures and writes the same number and lines several times
    // per page, and the lines are often the same on every page.
    thread_local RecentTexts<std::vector<Glyph>, 8> recent;
    if (const auto *known = recent.find(this, text))
        return *known;
    // One buffer per thread, reused: stamps shape a few short texts per page.
    thread_local std::unique_ptr<hb_buffer_t, decltype(&hb_buffer_destroy)> reusable(hb_buffer_create(),
                                                                                   &hb_buffer_destroy);
    hb_buffer_t *buffer = reusable.get();
    hb_buffer_reset(buffer);
    hb_buffer_add_utf16(buffer, reinterpret_cast<const std::uint16_t *>(text.utf16()),
                        int(text.size()), 0, int(text.size()));
    hb_buffer_guess_segment_properties(buffer);
    hb_shape(m_font, buffer, nullptr, 0);
    unsigned count = 0;
    const hb_glyph_info_t *info = hb_buffer_get_glyph_infos(buffer, &count);
    const hb_glyph_position_t *pos = hb_buffer_get_glyph_positions(buffer, &count);
    // Clusters are UTF-16 offsets into text, which is added whole from offset 0. Sorting the
    // distinct starts lets each cluster's text run to the next start in any glyph order: "find"
    // shaped with an fi ligature has starts 0, 2 and 3, and the ligature gets "fi".
    std::vector<std::uint32_t> starts;
    starts.reserve(count);
    for (unsigned i = 0; i < count; ++i)
        starts.push_back(info[i].cluster);
    std::sort(starts.begin(), starts.end());
    starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
    std::vector<bool> taken(starts.size(), false);
    glyphs.reserve(count);
    for (unsigned i = 0; i < count; ++i) {
        Glyph g;
        g.gid = info[i].codepoint;
        g.xAdvance = pos[i].x_advance;
        g.xOffset = pos[i].x_offset;
        g.yOffset = pos[i].y_offset;
        const auto it = std::lower_bound(starts.begin(), starts.end(), info[i].cluster);
        const std::size_t k = std::size_t(it - starts.begin());
        if (!taken[k]) {
            // The whole cluster goes to its first glyph, so text extraction
            // gives back every character exactly once.
            taken[k] = true;
            // The last cluster runs to the end of the text, and later glyphs of a cluster already
            // taken get no text.
            const std::uint32_t end = k + 1 < starts.size() ? starts[k + 1] : std::uint32_t(text.size());
            g.text = text.mid(qsizetype(info[i].cluster), qsizetype(end - info[i].cluster));
        }
        glyphs.push_back(std::move(g));
    }
    recent.remember(this, text, glyphs);
    return glyphs;
}

double FontFace::advance(const QString &text) const
{
    double total = 0;
    for (const Glyph &g : shape(text))
        total += g.xAdvance;
    return total;
}

int FontFace::glyphAdvance(std::uint32_t gid) const
{
    return hb_font_get_glyph_h_advance(m_font, gid);
}

// True only when the cmap maps the character to a real glyph, since glyph 0 counts as missing.
bool FontFace::hasChar(char32_t cp) const
{
    hb_codepoint_t gid = 0;
    return hb_font_get_nominal_glyph(m_font, hb_codepoint_t(cp), &gid) && gid != 0;
}

void FontFace::bbox(int &xMin, int &yMin, int &xMax, int &yMax) const
{
    xMin = m_bbox[0];
    yMin = m_bbox[1];
    xMax = m_bbox[2];
    yMax = m_bbox[3];
}

// Builds a subset of glyph 0 plus the given ids, with ids kept, no hinting and the tables listed
// below dropped; returns an empty string when HarfBuzz cannot build it.
std::string FontFace::subset(const std::vector<std::uint32_t> &gids) const
{
    hb_subset_input_t *input = hb_subset_input_create_or_fail();
    if (!input)
        return {};
    hb_set_t *glyphs = hb_subset_input_glyph_set(input);
    hb_set_add(glyphs, 0);
    for (std::uint32_t gid : gids)
        hb_set_add(glyphs, gid);
    // Ids stay as they are: page content is written while pages are edited,
    // long before the subset exists. Hinting is of no use in a PDF.
    hb_subset_input_set_flags(input, HB_SUBSET_FLAGS_RETAIN_GIDS | HB_SUBSET_FLAGS_NO_HINTING);
    hb_set_t *drop = hb_subset_input_set(input, HB_SUBSET_SETS_DROP_TABLE_TAG);
    // Shaping is done before the font is embedded, so layout tables have no use in the PDF;
    // colour, bitmap and signature tables are dropped too, among others.
    for (hb_tag_t tag : {HB_TAG('G', 'S', 'U', 'B'), HB_TAG('G', 'P', 'O', 'S'),
                         HB_TAG('G', 'D', 'E', 'F'), HB_TAG('k', 'e', 'r', 'n'),
                         HB_TAG('B', 'A', 'S', 'E'), HB_TAG('J', 'S', 'T', 'F'),
                         HB_TAG('D', 'S', 'I', 'G'), HB_TAG('V', 'O', 'R', 'G'),
                         HB_TAG('M', 'A', 'T', 'H'), HB_TAG('m', 'o', 'r', 'x'),
                         HB_TAG('C', 'O', 'L', 'R'), HB_TAG('C', 'P', 'A', 'L'),
                         HB_TAG('S', 'V', 'G', ' '), HB_TAG('s', 'b', 'i', 'x'),
                         HB_TAG('C', 'B', 'D', 'T'), HB_TAG('C', 'B', 'L', 'C'),
                         HB_TAG('E', 'B', 'D', 'T'), HB_TAG('E', 'B', 'L', 'C'),
                         HB_TAG('g', 'a', 's', 'p'), HB_TAG('h', 'd', 'm', 'x'),
                         HB_TAG('L', 'T', 'S', 'H'), HB_TAG('V', 'D', 'M', 'X'),
                         HB_TAG('P', 'C', 'L', 'T')})
        hb_set_add(drop, tag);
    hb_face_t *result = hb_subset_or_fail(m_face, input);
    hb_subset_input_destroy(input);
    if (!result)
        return {};
    hb_blob_t *blob = hb_face_reference_blob(result);
    unsigned length = 0;
    const char *data = hb_blob_get_data(blob, &length);
    std::string bytes(data ? data : "", data ? length : 0);
    hb_blob_destroy(blob);
    hb_face_destroy(result);
    return bytes;
}

// Returns the face's font file as bytes: for index 0 the face's blob as it is, for any other index
// a single font built from that face's tables.
std::string FontFace::fontFile() const
{
    hb_blob_t *blob = nullptr;
    if (m_index == 0) {
        blob = hb_face_reference_blob(m_face);
    } else {
        // The face's tables into a font of their own.
        hb_face_t *builder = hb_face_builder_create();
        // A first call without a buffer only reports the table count; the second call fills tags
        // and sets total to the number written.
        unsigned total = hb_face_get_table_tags(m_face, 0, nullptr, nullptr);
        std::vector<hb_tag_t> tags(total);
        hb_face_get_table_tags(m_face, 0, &total, tags.data());
        tags.resize(total);
        for (hb_tag_t tag : tags) {
            hb_blob_t *table = hb_face_reference_table(m_face, tag);
            hb_face_builder_add_table(builder, tag, table);
            hb_blob_destroy(table);
        }
        blob = hb_face_reference_blob(builder);
        hb_face_destroy(builder);
    }
    unsigned length = 0;
    const char *data = hb_blob_get_data(blob, &length);
    std::string bytes(data ? data : "", data ? length : 0);
    hb_blob_destroy(blob);
    return bytes;
}

// The map is read under the lock, but resolving and loading run without it; if two threads resolve
// one key, emplace keeps the first result. Null answers are kept too, so an unknown family is not
// resolved again.
std::shared_ptr<const FontFace> faceForFamily(const QString &family, std::int64_t style)
{
    // Remembered per family and style for the run, like the font list: a
    // family fontconfig substitutes costs a full font sort, and the preview
    // asks on every paint. Fonts installed meanwhile are not seen.
    static std::mutex familyMutex;
    static std::map<std::pair<QString, std::int64_t>, std::shared_ptr<const FontFace>> families;
    const auto key = std::make_pair(family, style);
    {
        std::lock_guard lock(familyMutex);
        if (auto it = families.find(key); it != families.end())
            return it->second;
    }
    const auto font = resolveFont(family, style);
    std::shared_ptr<const FontFace> face = font ? FontFace::load(font->FilePath, font->FaceIndex) : nullptr;
    std::lock_guard lock(familyMutex);
    families.emplace(key, face);
    return face;
}

// Finds another face that has cp, following the fallback order of the primary's family and style
// and skipping the primary itself; returns null when none has it, and that answer is kept as well.
std::shared_ptr<const FontFace> fallbackFace(const FontFace &primary, char32_t cp)
{
    // Remembered per face and character for the run; the fallback order of
    // a face is fontconfig's sort, made once. Both stay small: a stamp uses
    // a handful of faces and characters, and the answers are dropped when
    // a run meets very many characters.
    static std::mutex fallbackMutex;
    static std::map<std::pair<const FontFace *, char32_t>, std::shared_ptr<const FontFace>> answers;
    static std::map<const FontFace *, std::unique_ptr<FallbackFonts>> orders;
    constexpr std::size_t kMaxAnswers = 1 << 16;
    std::lock_guard lock(fallbackMutex);
    const auto key = std::make_pair(&primary, cp);
    if (auto it = answers.find(key); it != answers.end())
        return it->second;
    // One order per primary face, kept for the run; a face missing from the font list gets an
    // empty family and style 0.
    std::unique_ptr<FallbackFonts> &order = orders[&primary];
    if (!order) {
        const auto listed = listedFace(primary.path(), primary.index());
        order = std::make_unique<FallbackFonts>(listed ? listed->FamilyName : QString(),
                                                listed ? listed->Style : 0);
    }
    std::shared_ptr<const FontFace> found;
    order->find(cp, [&](const DynaPDFSysFontMBS &font) {
        if (font.FilePath == primary.path() && font.FaceIndex == primary.index())
            return false;
        auto face = FontFace::load(font.FilePath, font.FaceIndex);
        // fontconfig's character set is taken from the same cmap; asked
        // again all the same, since the face is what draws.
        if (!face || !face->hasChar(cp))
            return false;
        found = std::move(face);
        return true;
    });
    // At 65536 answers the whole map is dropped before the new one goes in.
    if (answers.size() >= kMaxAnswers)
        answers.clear();
    answers.emplace(key, found);
    return found;
}

namespace {

// Characters drawn with the face of the character before them: marks,
// joiners and selectors, controls.
bool staysWithPrevious(char32_t cp)
{
    switch (QChar::category(cp)) {
    case QChar::Mark_NonSpacing:
    case QChar::Mark_SpacingCombining:
    case QChar::Mark_Enclosing:
    case QChar::Other_Format:
    case QChar::Other_Control:
        return true;
    default:
        return false;
    }
}

double sumAdvances(const std::vector<FontFace::Glyph> &glyphs)
{
    double total = 0;
    for (const FontFace::Glyph &g : glyphs)
        total += g.xAdvance;
    return total;
}

} // namespace

// Splits text into runs that are each drawn by one face, with glyphs and total advance in that
// face's units. When the primary face has every glyph, a single run holds it all; otherwise each
// character gets a face and the text is cut wherever the face changes.
std::vector<TextRun> layoutText(const std::shared_ptr<const FontFace> &primary, const QString &text)
{
    std::vector<TextRun> runs;
    if (!primary || text.isEmpty())
        return runs;
    // The preview lays out every stamp line at each paint, the stamp each
    // line twice (measured, then written).
    thread_local RecentTexts<std::vector<TextRun>, 16> recent;
    if (const auto *known = recent.find(primary.get(), text))
        return *known;

    std::vector<FontFace::Glyph> whole = primary->shape(text);
    const bool missing = std::any_of(whole.begin(), whole.end(),
                                     [](const FontFace::Glyph &g) { return g.gid == 0; });
    if (!missing) {
        const double advance = sumAdvances(whole);
        runs.push_back({primary, std::move(whole), advance});
    } else {
        // Which face draws each character; a new run where that changes.
        std::vector<std::pair<qsizetype, std::shared_ptr<const FontFace>>> starts;
        std::shared_ptr<const FontFace> current;
        for (qsizetype i = 0; i < text.size();) {
            // A surrogate pair is read as one code point, while a lone surrogate stays a single
            // unit.
            char32_t cp = text[i].unicode();
            qsizetype length = 1;
            if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
                cp = QChar::surrogateToUcs4(text[i], text[i + 1]);
                length = 2;
            }
            std::shared_ptr<const FontFace> face;
            // Marks and controls go with the current face, or the primary at the start, and a
            // space stays with the current face when that face has it. Next come the primary, then
            // a fallback, and last the primary again, which then draws glyph 0.
            if (staysWithPrevious(cp))
                face = current ? current : primary;
            else if (current && QChar::isSpace(cp) && current->hasChar(cp))
                face = current; // words of another script keep together

            else if (primary->hasChar(cp))
                face = primary;
            else if (auto other = fallbackFace(*primary, cp))
                face = std::move(other);
            else
                face = primary;
            // Faces come from the load cache, so one face is always one pointer: "Aβ" with a
            // primary lacking β gives starts (0, primary) and (1, the fallback face).
            if (face != current) {
                starts.emplace_back(i, face);
                current = face;
            }
            i += length;
        }
        for (std::size_t k = 0; k < starts.size(); ++k) {
            const qsizetype from = starts[k].first;
            const qsizetype to = k + 1 < starts.size() ? starts[k + 1].first : text.size();
            // Each run is shaped on its own, so no ligature or kerning crosses a change of face.
            TextRun run{starts[k].second, starts[k].second->shape(text.mid(from, to - from)), 0};
            run.advance = sumAdvances(run.glyphs);
            runs.push_back(std::move(run));
        }
    }
    recent.remember(primary.get(), text, runs);
    return runs;
}

// Each run is scaled by its own face's units per em: 1100 units at 2048 per em and size 12 give
// about 6.45.
double runsWidth(const std::vector<TextRun> &runs, double size)
{
    double width = 0;
    for (const TextRun &run : runs)
        width += run.advance * size / run.face->unitsPerEm();
    return width;
}

} // namespace quillet::pdfimpl

namespace quillet {

// An unknown family or a non-finite size gives false and leaves out untouched. At 1000 units per
// em, ascender 800, descender -200, line gap 90 and size 10, lineHeight is 10.9, and descent keeps
// the descender's sign.
bool MeasureFont(const QString &family, std::int64_t style, double size, FontMetrics &out)
{
    const auto face = pdfimpl::faceForFamily(family, style);
    if (!face || !std::isfinite(size))
        return false;
    const double scale = size / face->unitsPerEm();
    out.ascent = face->ascender() * scale;
    out.descent = face->descender() * scale;
    out.lineHeight = (face->ascender() - face->descender() + face->lineGap()) * scale;
    return true;
}

// Returns -1 when no face is found or the size is not finite.
double MeasureTextWidth(const QString &family, std::int64_t style, double size, const QString &text)
{
    const auto face = pdfimpl::faceForFamily(family, style);
    if (!face || !std::isfinite(size))
        return -1.0;
    return pdfimpl::runsWidth(pdfimpl::layoutText(face, text), size);
}

// One part per run, holding its face's file and index plus each drawn glyph's x and y at size; the
// pen carries on across runs.
std::vector<GlyphRunLayout> LayoutText(const QString &family, std::int64_t style, double size,
                                       const QString &text)
{
    std::vector<GlyphRunLayout> layout;
    const auto face = pdfimpl::faceForFamily(family, style);
    if (!face || !std::isfinite(size))
        return layout;
    double penX = 0;
    for (const pdfimpl::TextRun &run : pdfimpl::layoutText(face, text)) {
        GlyphRunLayout part;
        part.filePath = run.face->path();
        part.faceIndex = run.face->index();
        const double scale = size / run.face->unitsPerEm();
        for (const auto &g : run.glyphs) {
            // Glyph 0 is left out of the part, and a run made only of missing glyphs still yields
            // a part with no glyphs.
            if (g.gid == 0) {
                penX += g.xAdvance * scale; // a gap, as on the page
                continue;
            }
            part.glyphs.push_back(g.gid);
            part.x.push_back(penX + g.xOffset * scale);
            part.y.push_back(g.yOffset * scale);
            penX += g.xAdvance * scale;
        }
        layout.push_back(std::move(part));
    }
    return layout;
}

// Empty when the face cannot be loaded.
QByteArray FaceFontFile(const QString &filePath, int faceIndex)
{
    const auto face = pdfimpl::FontFace::load(filePath, faceIndex);
    if (!face)
        return QByteArray();
    const std::string bytes = face->fontFile();
    return QByteArray(bytes.data(), qsizetype(bytes.size()));
}

// Empty when the name resolves to no font.
QString FamilyOfFont(const QString &name, std::int64_t style)
{
    const auto font = pdfimpl::resolveFont(name, style);
    return font ? font->FamilyName : QString();
}

} // namespace quillet
