#pragma once

#include <QString>

namespace quillet {

// The system's message for an error number, as the C library gives it.
QString systemErrorText(int error);

// How a failed file operation is shown: "Error : " (localised), the error
// number, a blank and the message.
QString errorLine(int number, const QString &message);

// The same with the system's message for `error`.
QString systemErrorLine(int error);

} // namespace quillet
