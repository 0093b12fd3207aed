/*
 * Builds, once per run, a sorted list of the system's fontconfig faces that the PDF layer can
 * embed, and answers name, style and code-point lookups against it. Each usable face becomes a
 * DynaPDFSysFontMBS record with a packed style word, repeated once per English family name, and a
 * primary map points each face to its record under its first family. findListedFont searches that
 * list, substituteFont asks fontconfig for its ranked candidates and then swaps in the listed
 * record, and resolveFont tries both in turn. FallbackFonts keeps fontconfig's ranked faces with
 * their character sets so callers can pick a face per code point.
 */
#include "pdf/internal/sys_fonts.h"

#include <fontconfig/fontconfig.h>

#include <QFileInfo>
#include <QStringList>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <utility>

namespace quillet::pdfimpl {

namespace {

// The English name when fontconfig lists several languages (CJK fonts put
// their native name first), else the first.
QString fcEnglish(FcPattern *pattern, const char *object, const char *langObject)
{
    FcChar8 *value = nullptr;
    FcChar8 *lang = nullptr;
    // Pairs each value with the language at the same index and returns the first value whose
    // language is exactly "en".
    for (int i = 0; FcPatternGetString(pattern, object, i, &value) == FcResultMatch; ++i)
        if (FcPatternGetString(pattern, langObject, i, &lang) == FcResultMatch && lang
            && std::strcmp(reinterpret_cast<const char *>(lang), "en") == 0)
            return QString::fromUtf8(reinterpret_cast<const char *>(value));
    // When no value is marked English, index 0 is used; an absent object gives an empty QString.
    if (FcPatternGetString(pattern, object, 0, &value) != FcResultMatch || !value)
        return QString();
    return QString::fromUtf8(reinterpret_cast<const char *>(value));
}

// The object's first string value, or an empty QString when it is missing.
QString fcString(FcPattern *pattern, const char *object)
{
    FcChar8 *value = nullptr;
    if (FcPatternGetString(pattern, object, 0, &value) != FcResultMatch || !value)
        return QString();
    return QString::fromUtf8(reinterpret_cast<const char *>(value));
}

// Every English family name of a face, first as fontconfig gives them (a
// condensed face is listed under its family and its own "… Condensed");
// the first name when none is marked English.
QStringList englishFamilies(FcPattern *pattern)
{
    QStringList names;
    FcChar8 *value = nullptr;
    FcChar8 *lang = nullptr;
    for (int i = 0; FcPatternGetString(pattern, FC_FAMILY, i, &value) == FcResultMatch; ++i) {
        // Names without an "en" language tag are skipped here, so a face named only in another
        // language reaches the fallback below.
        if (!value || FcPatternGetString(pattern, FC_FAMILYLANG, i, &lang) != FcResultMatch || !lang
            || std::strcmp(reinterpret_cast<const char *>(lang), "en") != 0)
            continue;
        const QString name = QString::fromUtf8(reinterpret_cast<const char *>(value));
        // Duplicates are compared case-insensitively and the first spelling is kept, so the order
        // follows fontconfig's own listing.
        if (!name.isEmpty() && !names.contains(name, Qt::CaseInsensitive))
            names.push_back(name);
    }
    // fcEnglish returns the first family when none is English, so a face with any family gets at
    // least one name.
    if (names.isEmpty()) {
        const QString first = fcEnglish(pattern, FC_FAMILY, FC_FAMILYLANG);
        if (!first.isEmpty())
            names.push_back(first);
    }
    return names;
}

// Maps fontconfig's width to a class from 1 to 9: FC_WIDTH_NORMAL (100) passes the limits 56, 69,
// 81 and 93 and stops below 106, giving 5; 50 gives 1; 175 or more gives 9.
int widthClass(int fcWidth)
{
    static const int limits[] = {56, 69, 81, 93, 106, 119, 137, 175};
    int cls = 1;
    for (int limit : limits) {
        if (fcWidth < limit)
            return cls;
        ++cls;
    }
    return 9;
}

// A font the layer can shape and embed, or nothing (Type 1, bitmap,
// variable fonts and named instances are left out).
std::optional<DynaPDFSysFontMBS> fontFromPattern(FcPattern *pattern)
{
    const QString format = fcString(pattern, FC_FONTFORMAT);
    if (format != QLatin1String("TrueType") && format != QLatin1String("CFF"))
        return std::nullopt;
    // Only an explicit false rejects the face; a pattern without FC_SCALABLE or FC_VARIABLE
    // passes.
    FcBool flag = FcFalse;
    if (FcPatternGetBool(pattern, FC_SCALABLE, 0, &flag) == FcResultMatch && !flag)
        return std::nullopt;
    if (FcPatternGetBool(pattern, FC_VARIABLE, 0, &flag) == FcResultMatch && flag)
        return std::nullopt;
    int index = 0;
    // A missing FC_INDEX leaves 0; fontconfig puts a named instance's number above the low 16
    // bits, so the upper bound drops those.
    FcPatternGetInteger(pattern, FC_INDEX, 0, &index);
    if (index < 0 || index > 0xFFFF)
        return std::nullopt;
    DynaPDFSysFontMBS font;
    font.FamilyName = fcEnglish(pattern, FC_FAMILY, FC_FAMILYLANG);
    font.FilePath = fcString(pattern, FC_FILE);
    font.FaceIndex = index;
    // A record needs both a family and a file, since lookups go by name and embedding by path.
    if (font.FamilyName.isEmpty() || font.FilePath.isEmpty())
        return std::nullopt;
    const QString style = fcEnglish(pattern, FC_STYLE, FC_STYLELANG);
    font.FullName = fcEnglish(pattern, FC_FULLNAME, FC_FULLNAMELANG);
    // Without a full name one is built from family and style, e.g. "Serif" and "Bold" give "Serif
    // Bold".
    if (font.FullName.isEmpty())
        font.FullName = style.isEmpty() ? font.FamilyName : font.FamilyName + u' ' + style;
    int fcWeight = FC_WEIGHT_REGULAR;
    double weightValue = 0;
    // The weight may be stored as a double or as an integer; the double is rounded.
    if (FcPatternGetDouble(pattern, FC_WEIGHT, 0, &weightValue) == FcResultMatch)
        fcWeight = int(std::lround(weightValue));
    else
        FcPatternGetInteger(pattern, FC_WEIGHT, 0, &fcWeight);
    int weight = FcWeightToOpenType(fcWeight);
    // FC_WEIGHT_REGULAR becomes 400; a result of 0 or below is taken as 400 and the rest kept
    // within 1..1000.
    weight = std::clamp(weight <= 0 ? 400 : weight, 1, 1000);
    int slant = FC_SLANT_ROMAN;
    // Any slant other than roman, oblique included, counts as italic in the style word.
    FcPatternGetInteger(pattern, FC_SLANT, 0, &slant);
    int fcWidth = FC_WIDTH_NORMAL;
    double widthValue = 0;
    if (FcPatternGetDouble(pattern, FC_WIDTH, 0, &widthValue) == FcResultMatch)
        fcWidth = int(std::lround(widthValue));
    else
        FcPatternGetInteger(pattern, FC_WIDTH, 0, &fcWidth);
    font.Style = DynaPDFMBS::MakeStyle(weight, slant != FC_SLANT_ROMAN, widthClass(fcWidth));
    return font;
}

// Orders by family ignoring case, then with case so different spellings do not interleave, then
// weight, upright before italic, and width by distance from normal class 5 with the narrower first
// on ties (4 before 6). Full name, path and index then make the order total, so sorting gives the
// same result on every run.
bool fontLess(const DynaPDFSysFontMBS &a, const DynaPDFSysFontMBS &b)
{
    if (int c = a.FamilyName.compare(b.FamilyName, Qt::CaseInsensitive); c != 0)
        return c < 0;
    if (int c = a.FamilyName.compare(b.FamilyName); c != 0)
        return c < 0;
    const int wa = DynaPDFMBS::WeightFromStyle(a.Style), wb = DynaPDFMBS::WeightFromStyle(b.Style);
    if (wa != wb)
        return wa < wb;
    if ((a.Style & 1) != (b.Style & 1))
        return (a.Style & 1) < (b.Style & 1);
    const int widthA = int((a.Style >> 4) & 15), widthB = int((b.Style >> 4) & 15);
    if (widthA != widthB)
        return std::abs(widthA - 5) < std::abs(widthB - 5) || (std::abs(widthA - 5) == std::abs(widthB - 5) && widthA < widthB);
    if (int c = a.FullName.compare(b.FullName); c != 0)
        return c < 0;
    if (int c = a.FilePath.compare(b.FilePath); c != 0)
        return c < 0;
    return a.FaceIndex < b.FaceIndex;
}

struct FontList
{
    // Sorted by fontLess; a face appears once for each of its English family names.
    std::vector<DynaPDFSysFontMBS> fonts;
    // Each face's record under its first family name.
    std::map<std::pair<QString, int>, std::size_t> primary;
};

FontList listFonts()
{
    FontList list;
    std::vector<DynaPDFSysFontMBS> &fonts = list.fonts;
    // When fontconfig cannot start, the list stays empty and every lookup finds nothing.
    if (!FcInit())
        return list;
    FcPattern *pattern = FcPatternCreate();
    FcObjectSet *objects = FcObjectSetBuild(FC_FAMILY, FC_FAMILYLANG, FC_STYLE, FC_STYLELANG, FC_FULLNAME,
                                            FC_FULLNAMELANG, FC_FILE, FC_INDEX,
                                            FC_WEIGHT, FC_SLANT, FC_WIDTH, FC_FONTFORMAT,
                                            FC_SCALABLE, FC_VARIABLE, nullptr);
    // An empty pattern lists every installed face with the requested objects.
    FcFontSet *set = FcFontList(nullptr, pattern, objects);
    std::set<std::pair<QString, int>> seen;
    std::map<std::pair<QString, int>, QString> firstFamily;
    if (set) {
        for (int i = 0; i < set->nfont; ++i) {
            auto font = fontFromPattern(set->fonts[i]);
            // A face fontconfig lists twice is taken once, keyed by file and face index.
            if (!font || !seen.insert({font->FilePath, font->FaceIndex}).second)
                continue;
            // Keeps the name fontFromPattern chose, which is the first English family, so it
            // matches the first name englishFamilies yields.
            firstFamily.emplace(std::make_pair(font->FilePath, font->FaceIndex), font->FamilyName);
            // One record per family name, so that each is a family to choose
            // and finds this face by its style.
            for (const QString &family : englishFamilies(set->fonts[i])) {
                fonts.push_back(*font);
                fonts.back().FamilyName = family;
            }
        }
        FcFontSetDestroy(set);
    }
    FcObjectSetDestroy(objects);
    FcPatternDestroy(pattern);
    // Indexes into fonts are taken only after sorting, since sorting moves the records.
    std::sort(fonts.begin(), fonts.end(), fontLess);
    for (std::size_t i = 0; i < fonts.size(); ++i) {
        const auto face = std::make_pair(fonts[i].FilePath, fonts[i].FaceIndex);
        // Marks the record carrying the face's first family; emplace keeps the earliest index if
        // several match.
        if (fonts[i].FamilyName == firstFamily[face])
            list.primary.emplace(face, i);
    }
    return list;
}

// Lower is nearer: italic first, then weight, then width (the style word's
// width class, normal when it gives none).
int distance(const DynaPDFSysFontMBS &font, std::int64_t style)
{
    // A style word without a weight asks for 700 when its bold bit (2) is set, else 400.
    int wanted = DynaPDFMBS::WeightFromStyle(style);
    if (wanted == 0)
        wanted = (style & 2) ? 700 : 400;
    const bool italic = style & 1;
    const int wantedWidth = int((style >> 4) & 15) ? int((style >> 4) & 15) : 5;
    const int width = int((font.Style >> 4) & 15);
    // An italic mismatch adds 100000, more than any weight and width difference can (at most 9990
    // plus 8), so it always decides first. Wanting upright 700 width 5: an upright 400 face scores
    // 3000, an italic 400 one 103000.
    return (bool(font.Style & 1) != italic ? 100000 : 0)
           + std::abs(DynaPDFMBS::WeightFromStyle(font.Style) - wanted) * 10
           + std::abs((width ? width : 5) - wantedWidth);
}

std::optional<DynaPDFSysFontMBS> nearest(const std::vector<const DynaPDFSysFontMBS *> &faces,
                                         std::int64_t style)
{
    const DynaPDFSysFontMBS *best = nullptr;
    int bestDistance = 0;
    // Only a strictly lower distance replaces the best, so on a tie the earlier face in the sorted
    // list wins; an empty list gives nothing.
    for (const DynaPDFSysFontMBS *face : faces) {
        const int d = distance(*face, style);
        if (!best || d < bestDistance) {
            best = face;
            bestDistance = d;
        }
    }
    if (!best)
        return std::nullopt;
    return *best;
}

// What fontconfig is asked for a family and style word: outline formats
// only, which the layer can embed. The caller destroys the pattern.
FcPattern *outlinePattern(const QString &family, std::int64_t style)
{
    FcPattern *pattern = FcPatternCreate();
    const QByteArray name = family.toUtf8();
    // An empty family adds no FC_FAMILY, leaving the choice to fontconfig's defaults.
    if (!name.isEmpty())
        FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8 *>(name.constData()));
    int weight = DynaPDFMBS::WeightFromStyle(style);
    if (weight == 0)
        weight = (style & 2) ? 700 : 400;
    // Converts the OpenType weight back to fontconfig's scale; width is not requested.
    FcPatternAddInteger(pattern, FC_WEIGHT, FcWeightFromOpenType(weight));
    FcPatternAddInteger(pattern, FC_SLANT, (style & 1) ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
    FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
    // Configuration substitutions, then defaults, fill in the pattern before it is sorted against
    // the installed fonts.
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    return pattern;
}

const FontList &fontList()
{
    static std::once_flag once;
    static FontList list;
    // call_once makes the first caller on any thread build the list while others wait; the list is
    // never refreshed afterwards.
    std::call_once(once, [] { list = listFonts(); });
    return list;
}

} // namespace

const std::vector<DynaPDFSysFontMBS> &systemFonts()
{
    return fontList().fonts;
}

std::optional<DynaPDFSysFontMBS> findListedFont(const QString &name, std::int64_t style)
{
    const auto &fonts = systemFonts();
    std::vector<const DynaPDFSysFontMBS *> faces;
    for (const auto &font : fonts)
        if (font.FamilyName.compare(name, Qt::CaseInsensitive) == 0)
            faces.push_back(&font);
    if (faces.empty())
        for (const auto &font : fonts)
            if (font.FullName.compare(name, Qt::CaseInsensitive) == 0)
                faces.push_back(&font);
    return nearest(faces, style);
}

std::optional<DynaPDFSysFontMBS> substituteFont(const QString &name, std::int64_t style)
{
    if (!FcInit())
        return std::nullopt;
    FcPattern *pattern = outlinePattern(name, style);
    std::optional<DynaPDFSysFontMBS> found;
    FcResult result = FcResultNoMatch;
    // Untrimmed, so every installed font is ranked and an unembeddable best match does not end the
    // search.
    FcFontSet *sorted = FcFontSort(nullptr, pattern, FcFalse, nullptr, &result);
    if (sorted) {
        for (int i = 0; i < sorted->nfont && !found; ++i) {
            // Merges the request with the candidate so the checks see the properties the face
            // would be used with.
            FcPattern *rendered = FcFontRenderPrepare(nullptr, pattern, sorted->fonts[i]);
            if (rendered) {
                found = fontFromPattern(rendered);
                FcPatternDestroy(rendered);
            }
        }
        FcFontSetDestroy(sorted);
    }
    FcPatternDestroy(pattern);
    // Prefer the listed record of the same face, so names and style words
    // agree with GetSysFontInfos.
    if (found)
        if (auto listed = listedFace(found->FilePath, found->FaceIndex))
            return listed;
    return found;
}

std::optional<DynaPDFSysFontMBS> resolveFont(const QString &name, std::int64_t style)
{
    if (auto font = findListedFont(name, style))
        return font;
    return substituteFont(name, style);
}

// Only the face's primary record is returned, under its first family; a face not in the list gives
// nothing.
std::optional<DynaPDFSysFontMBS> listedFace(const QString &path, int index)
{
    const FontList &list = fontList();
    if (const auto it = list.primary.find({path, index}); it != list.primary.end())
        return list.fonts[it->second];
    return std::nullopt;
}

struct FallbackFonts::Data
{
    struct Entry
    {
        DynaPDFSysFontMBS font;
        FcCharSet *chars = nullptr; // a reference of its own
    };
    // Kept in fontconfig's preference order, each face once.
    std::vector<Entry> entries;

    ~Data()
    {
        // Each entry holds its own character-set reference, released here.
        for (Entry &e : entries)
            FcCharSetDestroy(e.chars);
    }
};

FallbackFonts::FallbackFonts(const QString &family, std::int64_t style) : d(std::make_unique<Data>())
{
    // When fontconfig cannot start, the list stays empty and find returns nothing.
    if (!FcInit())
        return;
    FcPattern *pattern = outlinePattern(family, style);
    FcResult result = FcResultNoMatch;
    // Untrimmed: a font the layer cannot embed must not hide the next one
    // that has the same characters.
    FcFontSet *sorted = FcFontSort(nullptr, pattern, FcFalse, nullptr, &result);
    std::set<std::pair<QString, int>> seen;
    if (sorted) {
        for (int i = 0; i < sorted->nfont; ++i) {
            FcCharSet *chars = nullptr;
            // A face without a character set could never answer find and is skipped.
            if (FcPatternGetCharSet(sorted->fonts[i], FC_CHARSET, 0, &chars) != FcResultMatch || !chars)
                continue;
            auto font = fontFromPattern(sorted->fonts[i]);
            if (!font || !seen.insert({font->FilePath, font->FaceIndex}).second)
                continue;
            // The listed record, so that names agree with GetSysFontInfos.
            if (auto listed = listedFace(font->FilePath, font->FaceIndex))
                font = std::move(listed);
            // The character set is copied because the sorted set that owns it is destroyed just
            // after the loop.
            d->entries.push_back({std::move(*font), FcCharSetCopy(chars)});
        }
        FcFontSetDestroy(sorted);
    }
    FcPatternDestroy(pattern);
}

FallbackFonts::~FallbackFonts() = default;

std::optional<DynaPDFSysFontMBS>
FallbackFonts::find(char32_t cp, const std::function<bool(const DynaPDFSysFontMBS &)> &accept) const
{
    // Returns the first face in preference order that has the code point and that accept approves;
    // nothing when none does.
    for (const Data::Entry &e : d->entries)
        if (FcCharSetHasChar(e.chars, FcChar32(cp)) && accept(e.font))
            return e.font;
    return std::nullopt;
}

} // namespace quillet::pdfimpl
