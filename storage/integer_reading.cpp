/*
 * Turns doubles into bounded integers: truncateSaturated clips to the 64-bit range,
 * truncateToInt32Range narrows that to the 32-bit range, and leadingInteger feeds the number
 * reader's result through both.
 */
#include "storage/integer_reading.h"

#include "core/number_format.h"

#include <cmath>
#include <limits>

namespace quillet::storage {

std::int64_t truncateSaturated(double value)
{
    if (std::isnan(value))
        return 0;
    // 2^63 is exactly representable; anything at or beyond it saturates.
    constexpr double limit = 9223372036854775808.0;
    if (value >= limit)
        return std::numeric_limits<std::int64_t>::max();
    if (value <= -limit)
        return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(std::trunc(value));
}

std::int64_t truncateToInt32Range(double value)
{
    const std::int64_t v = truncateSaturated(value);
    constexpr std::int64_t lo = std::numeric_limits<std::int32_t>::min();
    constexpr std::int64_t hi = std::numeric_limits<std::int32_t>::max();
    // For example 3e9 truncates to 3000000000, above hi, so 2147483647 comes back, while -7.9
    // gives -7.
    return v < lo ? lo : (v > hi ? hi : v);
}

std::int64_t leadingInteger(const QString &text)
{
    return truncateToInt32Range(leadingNumber(text));
}

} // namespace quillet::storage
