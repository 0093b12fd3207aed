#pragma once

#include <QString>

#include <functional>
#include <span>

// The interface texts. Each constant is read through the localised-string
// lookup under the key "Translation." + its name, with its English default,
// at every read: nothing is cached, so a translation installed later is
// picked up without code changes.
namespace quillet::Translation {

// key, default text, language -> the text to show.
using Lookup = std::function<QString(const QString &key, const QString &defaultText,
                                     const QString &language)>;

// Replaces the lookup; an empty function restores the default one, which asks
// the installed QTranslators (context "Translation", source text = the key)
// and falls back on the default text.
void setLookup(Lookup lookup);

// The default lookup: an installed translation of the key for the running
// language (the empty language), else the default text.
QString defaultLookup(const QString &key, const QString &defaultText, const QString &language);

struct Entry
{
    const char *name;
    const char *defaultText;
};

// Every constant in declaration order.
std::span<const Entry> entries();

// Reads a constant by name (e.g. "dc_title_window"); an unknown name gives
// an empty text.
QString text(const QString &name, const QString &language = QString());

#define QUILLET_TEXT(name, defaultText) QString name(const QString &language = QString());
#include "core/translation_table.inc"
#undef QUILLET_TEXT

} // namespace quillet::Translation
