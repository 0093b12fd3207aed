/*
 * Builds every interface text from one X-macro table, which expands both into the entry array and
 * into one function per constant; each call resolves its key through whichever lookup is current.
 */
#include "core/translation.h"

#include <QCoreApplication>

#include <iterator>

namespace quillet::Translation {

namespace {

// Each table line becomes its name as a string plus its default text, in table order.
const Entry kEntries[] = {
#define QUILLET_TEXT(name, defaultText) {#name, defaultText},
#include "core/translation_table.inc"
#undef QUILLET_TEXT
};

Lookup &currentLookup()
{
    static Lookup lookup;
    return lookup;
}

QString read(const char *name, const char *defaultText, const QString &language)
{
    const QString key = QStringLiteral("Translation.") + QLatin1String(name);
    const QString def = QString::fromUtf8(defaultText);
    const Lookup &lookup = currentLookup();
    // An empty function (setLookup given none) means the default lookup answers.
    return lookup ? lookup(key, def, language) : defaultLookup(key, def, language);
}

} // namespace

void setLookup(Lookup lookup)
{
    currentLookup() = std::move(lookup);
}

QString defaultLookup(const QString &key, const QString &defaultText, const QString &language)
{
    // Only the running language is served by the installed translators.
    if (!language.isEmpty())
        return defaultText;
    const QByteArray source = key.toUtf8();
    const QString translated = QCoreApplication::translate("Translation", source.constData());
    // translate gives back the source text itself when no translator knows it, so equality with
    // the key means untranslated.
    return translated == key ? defaultText : translated;
}

std::span<const Entry> entries()
{
    return {kEntries, std::size(kEntries)};
}

QString text(const QString &name, const QString &language)
{
    // Linear search by exact name; the first match wins.
    for (const Entry &e : kEntries) {
        if (name == QLatin1String(e.name))
            return read(e.name, e.defaultText, language);
    }
    return QString();
}

#define QUILLET_TEXT(name, defaultText)                                                            \
    QString name(const QString &language) { return read(#name, defaultText, language); }
#include "core/translation_table.inc"
#undef QUILLET_TEXT

} // namespace quillet::Translation
