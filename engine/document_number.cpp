#include "engine/document_number.h"

#include "platform/platform.h"

namespace quillet {

namespace {

// Digits without their leading zeros; "0" for none or only zeros.
QString withoutLeadingZeros(QStringView digits)
{
    qsizetype first = 0;
    while (first < digits.size() && digits.at(first) == QLatin1Char('0'))
        ++first;
    return first == digits.size() ? QStringLiteral("0") : digits.mid(first).toString();
}

// value + 1 of a digit text, written without leading zeros. Works on the
// digits themselves so that numbers of any length advance exactly.
QString plusOne(QStringView digits)
{
    QString result = withoutLeadingZeros(digits);
    qsizetype i = result.size() - 1;
    for (; i >= 0; --i) {
        if (result.at(i) != QLatin1Char('9')) {
            result[i] = QChar(result.at(i).unicode() + 1);
            break;
        }
        result[i] = QLatin1Char('0');
    }
    if (i < 0)
        result.prepend(QLatin1Char('1'));
    return result;
}

bool valueBelowTen(QStringView digits)
{
    return withoutLeadingZeros(digits).size() == 1;
}

// A numeric member's successor, with one "0" in front when it is below 10
// and `pad` asks for it.
QString advanceDigits(QStringView digits, bool pad)
{
    const QString next = plusOne(digits);
    return next.size() == 1 && pad ? QLatin1Char('0') + next : next;
}

// A part of a member: numeric parts keep the zero of a two-digit part below
// 10, anything else advances as letters.
QString advancePart(const QString &part)
{
    if (test_isNumeric(part))
        return advanceDigits(part, part.size() == 2);
    QString next = part;
    incrementeStr(next);
    return next;
}

QString advanceFirstMember(const QString &first)
{
    if (test_isNumeric(first))
        return advanceDigits(first, first.size() == 2);
    // A first member of its own two levels (the "1.2" of "1.2.3") advances
    // on its last part; "-" is looked at before ".".
    for (const QChar inner : {QLatin1Char('-'), QLatin1Char('.')}) {
        if (first.count(inner) == 1) {
            const qsizetype at = first.indexOf(inner);
            return first.left(at + 1) + advancePart(first.mid(at + 1));
        }
    }
    QString next = first;
    incrementeStr(next);
    return next;
}

QString restartSecondMember(const QString &oldSecond, bool fl_zero)
{
    if (test_isNumeric(oldSecond)) {
        const bool padded = fl_zero || (oldSecond.size() == 2 && valueBelowTen(oldSecond));
        return padded ? QStringLiteral("01") : QStringLiteral("1");
    }
    const uint firstCode = oldSecond.toUcs4().value(0);
    return firstCode < 91 ? QStringLiteral("A") : QStringLiteral("a");
}

} // namespace

NumberForm numberFormOf(const QString &number)
{
    NumberForm form;
    for (qsizetype i = number.size() - 1; i >= 0; --i) {
        if (number.at(i) == QLatin1Char('-') || number.at(i) == QLatin1Char('.')) {
            form.fl_sub_number = true;
            form.sep_sub_number = number.at(i);
            break;
        }
    }
    return form;
}

bool test_isNumeric(const QString &text)
{
    for (const QChar c : text)
        if (c.unicode() < 48 || c.unicode() > 57)
            return false;
    return true;
}

void incrementeStr(QString &text)
{
    QList<uint> codes = text.toUcs4();
    if (codes.isEmpty())
        return;
    uint carry = 1;
    uint code = 0;
    for (qsizetype i = codes.size() - 1; i >= 0; --i) {
        code = codes[i] + carry;
        carry = 0;
        if (code == 91) {
            code = 65;
            carry = 1;
        } else if (code == 123) {
            code = 97;
            carry = 1;
        } else if (code >= 0xD800 && code <= 0xDFFF) {
            code = 0xE000; // surrogate codes are no characters: step over them
        } else if (code > 0x10FFFF) {
            code = 0x10FFFF; // the last code point has no successor
        }
        codes[i] = code;
    }
    if (carry == 1)
        codes.prepend(code);
    text = QString::fromUcs4(reinterpret_cast<const char32_t *>(codes.constData()), codes.size());
}

QString Incremente(const QString &number, bool advanceSecond, const NumberForm &form,
                   bool &fl_zero, Platform &platform)
{
    platform.debugLog(number);

    const qsizetype sepAt = form.fl_sub_number && form.sep_sub_number.size() == 1
                                ? number.lastIndexOf(form.sep_sub_number.at(0))
                                : -1;
    if (sepAt < 0) {
        if (test_isNumeric(number))
            return advanceDigits(number, number.size() == 2 && number.startsWith(QLatin1Char('0')));
        QString next = number;
        incrementeStr(next);
        return next;
    }

    const QString first = number.left(sepAt);
    const QString second = number.mid(sepAt + 1);
    QString newFirst;
    QString newSecond;
    if (advanceSecond) {
        newFirst = first;
        if (test_isNumeric(second)) {
            if (valueBelowTen(second))
                fl_zero = second.size() == 2;
            newSecond = advanceDigits(second, fl_zero);
        } else {
            newSecond = second;
            incrementeStr(newSecond);
        }
    } else {
        newFirst = advanceFirstMember(first);
        newSecond = restartSecondMember(second, fl_zero);
    }
    return newFirst + form.sep_sub_number + newSecond;
}

} // namespace quillet
