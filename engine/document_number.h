#pragma once

#include <QString>

namespace quillet {

class Platform;

// A document number is read in one of three forms: a plain number (digits
// only, the empty text counting as 0), letters (any other text without "-"
// and "."), or two members joined by the last "-" or "." of the text.
// Numeric members advance exactly as digit strings, whatever their length.

// What the number field's change handler records about the number:
// whether it has two members, and the separator between them (the last "-"
// or "." of the text; empty when there is none).
struct NumberForm
{
    bool fl_sub_number = false;
    QString sep_sub_number;
};

// The form of a number text, as the number field's change handler works it
// out. Never fails.
NumberForm numberFormOf(const QString &number);

// True when every character is a digit "0" to "9", and for the empty text.
bool test_isNumeric(const QString &text);

// Replaces a text by its character-wise successor: the last character's code
// goes up by one, "Z" and "z" wrap to "A" and "a" with a carry into the
// character before, and a carry out of the first character puts one more "A"
// or "a" in front ("Zz" gives "AAa"). Digits are advanced as character codes
// ("A9" gives "A:"). An empty text stays empty.
void incrementeStr(QString &text);

// The number after `number`. `advanceSecond` picks the member of a two-member
// number: true advances the second member, false advances the first and
// restarts the second. `form` describes `number` (see numberFormOf); when
// its separator is not in the text, the text is advanced as a one-member
// number. `fl_zero` is the caller's memory that the second member was last
// seen as two digits below 10; it is read and updated here. Writes the number
// before the advance as one line to the debug log. Never fails: every text
// has a successor.
QString Incremente(const QString &number, bool advanceSecond, const NumberForm &form,
                   bool &fl_zero, Platform &platform);

} // namespace quillet
