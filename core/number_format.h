#pragma once

#include <QLocale>
#include <QString>

namespace quillet {

// The two ways the program reads numbers out of typed text. The size check,
// the preview and the stamp drawing all read font sizes through
// readFontSize, so that a size the check lets through is the size drawn.

// A number as typed in a field (size, angle, distance), read in the user's
// number format (decimal point and grouping of `locale`, by default the
// user's). Blanks around the number are ignored. A text that holds more than
// a number is read as far as it is one ("12pt" gives 12, "12,5" gives 12.5
// where "," is the decimal point). Never fails: an empty text, a text that
// does not begin with a number, and a number that is not finite ("inf",
// "nan") give 0.
double readUserNumber(const QString &text, const QLocale &locale = QLocale());

// A font size as typed in a size field: readUserNumber, then a size nothing
// can draw (negative) gives 0, which the size check refuses, and sizes above
// kMaxFontSize give kMaxFontSize, so the preview and the page agree.
inline constexpr double kMaxFontSize = 1000.0;
double readFontSize(const QString &text, const QLocale &locale = QLocale());

// The leading decimal number of a text, with "." as the decimal point
// whatever the user's locale: optional blanks, an optional "+" or "-",
// digits with an optional fraction, and an exponent when digits follow its
// "e" ("2.7.5" gives 2.7, "03" gives 3, ".5" gives 0.5, "1e3" gives 1000,
// "2e" gives 2). No grouping. Never fails: 0 when the text does not begin
// with a number; a number too large for a double gives the largest double
// of its sign.
double leadingNumber(const QString &text);

} // namespace quillet
