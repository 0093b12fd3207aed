#pragma once

#include "pdf/dynapdf.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <memory>

namespace quillet {

// The answer for a menu font name: the system font standing for it, or
// nullptr when none matched. The same object is handed out on every later
// call with that name.
using FontMatch = std::shared_ptr<const DynaPDFSysFontMBS>;

// Answers remembered per name (case-sensitive key, as the menu names come).
class FontMatchCache
{
public:
    bool contains(const QString &name) const { return m_entries.contains(name); }
    FontMatch value(const QString &name) const { return m_entries.value(name); }
    void insert(const QString &name, FontMatch font) { m_entries.insert(name, std::move(font)); }

private:
    QHash<QString, FontMatch> m_entries;
};

// The program run's cache: created empty at first use, never cleared.
FontMatchCache &RunFontMatchCache();

// The system font of pdf's list that best stands for name: exact family or
// full name first (case-insensitive), else families beginning with name;
// among matches a regular weight (400), then non-bold (style bit 2) and
// non-italic (bit 1) are preferred, the earlier font winning ties. The
// answer, also nullptr, is cached under name; a cached name does not ask pdf.
FontMatch FindBestDynaPDFFontForFont(DynaPDFMBS &pdf, const QString &name);
FontMatch FindBestDynaPDFFontForFont(DynaPDFMBS &pdf, const QString &name, FontMatchCache &cache);

// True when some system font of pdf has that family name or full name
// (case-insensitive); no weighing, no cache.
bool TestDynaPDFFontForFont(DynaPDFMBS &pdf, const QString &name);

// The family names of pdf's system fonts, each once, sorted without regard
// to case: the fonts the layer can embed, by the names it takes.
QStringList SystemFontFamilies(DynaPDFMBS &pdf);
// The same, asking a plain document made for the query.
QStringList SystemFontFamilies();

} // namespace quillet
