#pragma once

#include <QStringView>

#include <cstdint>
#include <optional>

namespace quillet::storage {

// The decimal number at the start of a text, with "." as the decimal point
// whatever the user's locale: blanks, an optional sign, digits, an optional
// fraction and exponent. Nothing when the text does not begin with a number.
// Very large exponents give an infinity, never an error.
std::optional<double> leadingNumber(QStringView text);

// leadingNumber truncated toward zero, 0 when there is none. Saturates at the
// 32-bit range so that later arithmetic on the value cannot overflow.
std::int64_t leadingInteger(QStringView text);

// Truncates toward zero and saturates at the 64-bit range (NaN gives 0).
std::int64_t truncateSaturated(double value);

// Truncates toward zero and saturates at the 32-bit range (NaN gives 0).
std::int64_t truncateToInt32Range(double value);

} // namespace quillet::storage
