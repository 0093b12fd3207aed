/*
 * Maps a font name to one of the PDF layer's system fonts and lists those fonts' families. An
 * exact family or full name match is tried first, and a family prefix only if none matches. Best
 * keeps the preferred candidate as each match is fed to it. Each answer, including no match, is
 * remembered in a cache that by default lasts the whole run.
 */
#include "pdf/font_matching.h"

#include <algorithm>

namespace quillet {

namespace {

struct Best
{
    // Points into the vector being scanned, so it is valid only while that vector lives.
    const DynaPDFSysFontMBS *font = nullptr;
    bool regular = false; // weight 400
    bool bit2 = false;
    bool bit1 = false;

    // Weighs a new match against the best so far; the rules are applied
    // to this pair only, so the result may depend on the list's order.
    void consider(const DynaPDFSysFontMBS &match)
    {
        const bool regularMatch = DynaPDFMBS::WeightFromStyle(match.Style) == 400;
        const bool bit2Match = match.Style & 2;
        const bool bit1Match = match.Style & 1;
        // For example, a current style of 3 and a candidate of 1 trigger bit2 && !bit2Match, so
        // the candidate replaces it.
        if (!font || (regularMatch && !regular) || (bit2 && !bit2Match) || (bit1 && !bit1Match)) {
            font = &match;
            regular = regularMatch;
            bit2 = bit2Match;
            bit1 = bit1Match;
        }
    }
};

bool sameText(const QString &a, const QString &b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

} // namespace

FontMatchCache &RunFontMatchCache()
{
    static FontMatchCache cache;
    return cache;
}

FontMatch FindBestDynaPDFFontForFont(DynaPDFMBS &pdf, const QString &name)
{
    return FindBestDynaPDFFontForFont(pdf, name, RunFontMatchCache());
}

FontMatch FindBestDynaPDFFontForFont(DynaPDFMBS &pdf, const QString &name, FontMatchCache &cache)
{
    // A cached nullptr also returns here, so a name that found nothing is never looked up again.
    if (cache.contains(name))
        return cache.value(name);
    const std::vector<DynaPDFSysFontMBS> fonts = pdf.GetSysFontInfos();
    Best best;
    for (const auto &font : fonts)
        if (sameText(font.FamilyName, name) || sameText(font.FullName, name))
            best.consider(font);
    // An empty name matches every family in this pass, since left(0) is empty.
    if (!best.font)
        for (const auto &font : fonts)
            if (font.FamilyName.size() >= name.size() && sameText(font.FamilyName.left(name.size()), name))
                best.consider(font);
    // The match is copied because best.font points into fonts, which ends with this call.
    FontMatch answer = best.font ? std::make_shared<const DynaPDFSysFontMBS>(*best.font) : nullptr;
    cache.insert(name, answer);
    return answer;
}

bool TestDynaPDFFontForFont(DynaPDFMBS &pdf, const QString &name)
{
    for (const auto &font : pdf.GetSysFontInfos())
        if (sameText(font.FamilyName, name) || sameText(font.FullName, name))
            return true;
    return false;
}

QStringList SystemFontFamilies(DynaPDFMBS &pdf)
{
    QStringList families;
    for (const auto &font : pdf.GetSysFontInfos())
        families.push_back(font.FamilyName);
    // Spellings that differ only in case sort next to each other in a fixed order, for example
    // "Arial" before "arial", so unique keeps "Arial".
    std::sort(families.begin(), families.end(), [](const QString &a, const QString &b) {
        const int c = a.compare(b, Qt::CaseInsensitive);
        return c != 0 ? c < 0 : a < b;
    });
    // One row per family, whatever the case of its spellings.
    families.erase(std::unique(families.begin(), families.end(), sameText), families.end());
    return families;
}

QStringList SystemFontFamilies()
{
    DynaPDFMBS pdf;
    return SystemFontFamilies(pdf);
}

} // namespace quillet
