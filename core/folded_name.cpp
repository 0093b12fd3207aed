/*
 * Names that round-trip through UTF-8 get Unicode folding, and others get ASCII lowering.
 */
#include "core/folded_name.h"

#include <QString>

namespace quillet {

QByteArray foldedName(const QByteArray &name)
{
    const QString decoded = QString::fromUtf8(name);
    return decoded.toUtf8() == name ? decoded.toUpper().toCaseFolded().toUtf8() : name.toLower();
}

} // namespace quillet
