#pragma once

#include <QString>

#include <cstdint>

namespace quillet::storage {

// Truncates toward zero and saturates at the 64-bit range (NaN gives 0).
std::int64_t truncateSaturated(double value);

// Truncates toward zero and saturates at the 32-bit range (NaN gives 0), so
// that later arithmetic on a stored value cannot overflow.
std::int64_t truncateToInt32Range(double value);

// An integer line: the leading decimal number of the text (the program's one
// number reading, "." as the decimal point), truncated toward zero and
// saturated at the 32-bit range; 0 when the text does not begin with one.
std::int64_t leadingInteger(const QString &text);

} // namespace quillet::storage
