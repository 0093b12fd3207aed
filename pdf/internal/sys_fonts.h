#pragma once

#include "pdf/dynapdf.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

// The system's fonts as fontconfig lists them, shared by the PDF layer's
// font list, SetFont and the preview's measures.
namespace quillet::pdfimpl {

// Read once per run; sorted as GetSysFontInfos documents. A face with
// several family names (fontconfig lists "DejaVu Sans Condensed" as the
// second family of the condensed DejaVu Sans faces) has one record per name.
const std::vector<DynaPDFSysFontMBS> &systemFonts();

// The face of a listed family (or, failing that, full name) nearest to the
// style word; nothing when the name is not listed.
std::optional<DynaPDFSysFontMBS> findListedFont(const QString &name, std::int64_t style);

// fontconfig's substitute for the name (its aliases: "Arial" gives a
// metric-compatible sans), restricted to fonts the layer can embed; nothing
// when fontconfig offers none.
std::optional<DynaPDFSysFontMBS> substituteFont(const QString &name, std::int64_t style);

// findListedFont, then substituteFont.
std::optional<DynaPDFSysFontMBS> resolveFont(const QString &name, std::int64_t style);

// The listed record of a face under its first family name, nothing when
// the list does not hold it.
std::optional<DynaPDFSysFontMBS> listedFace(const QString &path, int index);

// The fonts that stand in for a family's missing characters: fontconfig's
// sort of all fonts for the family and style (its aliases first, then by
// language and likeness), restricted to fonts the layer can embed, each with
// the characters fontconfig says it maps.
class FallbackFonts
{
public:
    FallbackFonts(const QString &family, std::int64_t style);
    ~FallbackFonts();
    FallbackFonts(const FallbackFonts &) = delete;
    FallbackFonts &operator=(const FallbackFonts &) = delete;

    // The first font, best first, that has the character and that accept
    // takes; nothing when none does.
    std::optional<DynaPDFSysFontMBS>
    find(char32_t cp, const std::function<bool(const DynaPDFSysFontMBS &)> &accept) const;

private:
    struct Data;
    std::unique_ptr<Data> d;
};

} // namespace quillet::pdfimpl
