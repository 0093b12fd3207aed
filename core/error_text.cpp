/*
 * Builds the line shown for a failed file operation: the localised prefix, the error number, a
 * blank, then the C library's message for it.
 */
#include "core/error_text.h"

#include "core/translation.h"

#include <cstring>

namespace quillet {

QString systemErrorText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

QString errorLine(int number, const QString &message)
{
    return Translation::dc_error() + QString::number(number) + QLatin1Char(' ') + message;
}

QString systemErrorLine(int error)
{
    return errorLine(error, systemErrorText(error));
}

} // namespace quillet
