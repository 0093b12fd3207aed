#include "core/number_format.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace quillet {

namespace {

bool isBlank(QChar c)
{
    return c == QLatin1Char(' ') || c == QLatin1Char('\t');
}

bool isAsciiDigit(QChar c)
{
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

double finiteOrZero(double value)
{
    return std::isfinite(value) ? value : 0.0;
}

// A size nothing can draw (negative, not finite) reads as 0, which the size
// check refuses; a huge one is drawn at the largest size, in the preview and
// on the page alike.
double usableFontSize(double value)
{
    if (!std::isfinite(value) || value <= 0.0)
        return 0.0;
    return std::min(value, kMaxFontSize);
}

// Longer runs than this are no font size; they are only scanned so far.
constexpr qsizetype kMaxSizeRun = 64;

} // namespace

double readUserNumber(const QString &text, const QLocale &locale)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return 0.0;
    bool ok = false;
    const double whole = locale.toDouble(trimmed, &ok);
    if (ok)
        return finiteOrZero(whole);

    // Read as far as the text is a number: take the run of characters a
    // number can hold in this locale, then its longest prefix that the
    // locale accepts.
    const QString point = locale.decimalPoint();
    const QString group = locale.groupSeparator();
    const QString minus = locale.negativeSign();
    const QString plus = locale.positiveSign();
    qsizetype run = 0;
    while (run < trimmed.size() && run < kMaxSizeRun) {
        const QStringView rest = QStringView(trimmed).mid(run);
        if (isAsciiDigit(trimmed.at(run)) || trimmed.at(run).isDigit()) {
            ++run;
            continue;
        }
        qsizetype step = 0;
        for (const QString *s : {&point, &group, &minus, &plus})
            if (!s->isEmpty() && rest.startsWith(*s))
                step = std::max(step, s->size());
        if (step == 0)
            break;
        run += step;
    }
    for (qsizetype n = std::min(run, trimmed.size()); n > 0; --n) {
        const double value = locale.toDouble(QStringView(trimmed).left(n), &ok);
        if (ok)
            return finiteOrZero(value);
    }
    return 0.0;
}

double readFontSize(const QString &text, const QLocale &locale)
{
    return usableFontSize(readUserNumber(text, locale));
}

double leadingNumber(const QString &text)
{
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n && isBlank(text.at(i)))
        ++i;
    const qsizetype start = i;
    if (i < n && (text.at(i) == QLatin1Char('+') || text.at(i) == QLatin1Char('-')))
        ++i;
    qsizetype digits = 0;
    while (i < n && isAsciiDigit(text.at(i))) {
        ++i;
        ++digits;
    }
    if (i < n && text.at(i) == QLatin1Char('.')) {
        qsizetype fraction = 0;
        while (i + 1 + fraction < n && isAsciiDigit(text.at(i + 1 + fraction)))
            ++fraction;
        if (fraction > 0 || digits > 0)
            i += 1 + fraction;
        digits += fraction;
    }
    if (digits == 0)
        return 0.0;
    // An exponent counts only with digits after it: "2e" is the number 2.
    if (i < n && (text.at(i) == QLatin1Char('e') || text.at(i) == QLatin1Char('E'))) {
        qsizetype j = i + 1;
        if (j < n && (text.at(j) == QLatin1Char('+') || text.at(j) == QLatin1Char('-')))
            ++j;
        const qsizetype exponentDigits = j;
        while (j < n && isAsciiDigit(text.at(j)))
            ++j;
        if (j > exponentDigits)
            i = j;
    }
    bool ok = false;
    const double value = QStringView(text).mid(start, i - start).toDouble(&ok);
    // Only an overflow fails here ("1e999", 400 digits): keep it as the
    // largest number of its sign; an underflow reads as 0.
    if (!ok && value == 0.0)
        return 0.0;
    if (!ok || !std::isfinite(value))
        return text.at(start) == QLatin1Char('-') ? -std::numeric_limits<double>::max()
                                                  : std::numeric_limits<double>::max();
    return value;
}

} // namespace quillet
