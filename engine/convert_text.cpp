/*
 * Two plain replacements in order; e.g. "#i/#n" with "3" and "10" gives "3/10".
 */
#include "engine/convert_text.h"

namespace quillet {

QString ConvertText(const QString &line, const QString &pageText, const QString &countText)
{
    QString result = line;
    result.replace(QStringLiteral("#i"), pageText);
    result.replace(QStringLiteral("#n"), countText);
    return result;
}

} // namespace quillet
