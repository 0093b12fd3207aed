#pragma once

#include "pdf/dynapdf.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

// The system's fonts as fontconfig lists them, shared by the PDF layer's
// font list, SetFont and the preview's measures.
namespace quillet::pdfimpl {

// Read once per run; sorted as GetSysFontInfos documents.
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

} // namespace quillet::pdfimpl
