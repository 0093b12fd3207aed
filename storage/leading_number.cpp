/*
 * Reads the number a text starts with by copying its sign, digits, fraction and any complete
 * exponent into an ASCII string and letting std::from_chars convert it, so the user's locale never
 * matters. The integer helpers then truncate that double toward zero and clamp it, first to the
 * 64-bit range and then to the 32-bit one.
 */
#include "storage/leading_number.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <string>

namespace quillet::storage {

namespace {

bool isDigit(QChar c)
{
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

} // namespace

std::optional<double> leadingNumber(QStringView text)
{
    qsizetype i = 0;
    const qsizetype n = text.size();
    // Only spaces and tabs are skipped; any other leading blank means there is no number.
    while (i < n && (text[i] == QLatin1Char(' ') || text[i] == QLatin1Char('\t')))
        ++i;

    std::string ascii;
    if (i < n && (text[i] == QLatin1Char('-') || text[i] == QLatin1Char('+'))) {
        // A plus sign is dropped, since from_chars accepts only a minus.
        if (text[i] == QLatin1Char('-'))
            ascii += '-';
        ++i;
    }
    bool digits = false;
    while (i < n && isDigit(text[i])) {
        ascii += char(text[i].unicode());
        digits = true;
        ++i;
    }
    // A point counts when digits stand on either side of it: ".5" and "5." both read, "." alone
    // does not.
    if (i < n && text[i] == QLatin1Char('.')) {
        std::string fraction = ".";
        qsizetype j = i + 1;
        while (j < n && isDigit(text[j])) {
            fraction += char(text[j].unicode());
            digits = true;
            ++j;
        }
        ascii += fraction;
        i = j;
    }
    if (!digits)
        return std::nullopt;
    // An exponent only counts when digits follow it: "2e" is the number 2.
    if (i < n && (text[i] == QLatin1Char('e') || text[i] == QLatin1Char('E'))) {
        std::string exponent = "e";
        qsizetype j = i + 1;
        if (j < n && (text[j] == QLatin1Char('-') || text[j] == QLatin1Char('+')))
            exponent += char(text[j++].unicode());
        bool expDigits = false;
        while (j < n && isDigit(text[j])) {
            exponent += char(text[j++].unicode());
            expDigits = true;
        }
        // A lone "e" or "e-" stays out of the string, so from_chars ends at the mantissa.
        if (expDigits)
            ascii += exponent;
    }

    double value = 0.0;
    const char *first = ascii.data();
    const char *last = ascii.data() + ascii.size();
    const auto [ptr, ec] = std::from_chars(first, last, value);
    if (ec == std::errc::result_out_of_range) {
        // from_chars leaves the value alone on overflow or underflow: decide
        // from the exponent's sign which of the two it was.
        const bool negative = ascii.front() == '-';
        // For example "1e-400" underflows and gives 0, while "1e400" overflows and gives infinity.
        const bool tiny = ascii.find("e-") != std::string::npos;
        if (tiny)
            return negative ? -0.0 : 0.0;
        return negative ? -std::numeric_limits<double>::infinity()
                        : std::numeric_limits<double>::infinity();
    }
    if (ec != std::errc() || ptr == first)
        return std::nullopt;
    return value;
}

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

std::int64_t leadingInteger(QStringView text)
{
    const std::optional<double> number = leadingNumber(text);
    // No number gives 0; for example "  -12.9px" reads -12.9 and truncates to -12.
    return number ? truncateToInt32Range(*number) : 0;
}

std::int64_t truncateToInt32Range(double value)
{
    const std::int64_t v = truncateSaturated(value);
    constexpr std::int64_t lo = std::numeric_limits<std::int32_t>::min();
    constexpr std::int64_t hi = std::numeric_limits<std::int32_t>::max();
    // For example infinity saturates to the 64-bit maximum and is then clamped to 2147483647.
    return v < lo ? lo : (v > hi ? hi : v);
}

} // namespace quillet::storage
