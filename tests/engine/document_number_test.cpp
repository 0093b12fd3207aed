/*
 * Checks the document-number rules: Incremente advances either the first or the second member of a
 * number, numberFormOf finds its separator, test_isNumeric accepts plain digits, and incrementeStr
 * advances letters by character code. Most cases sit in a table that runs through a parameterized
 * test, each call with a fresh ScriptedPlatform. The leading-zero flag fl_zero is passed in and
 * handed back by each call. The sequence test carries that flag from one call to the next, the way
 * a window keeps it between advances.
 */
#include "engine/document_number.h"

#include "support/case_name.h"
#include "support/scripted_platform.h"

#include <gtest/gtest.h>

using namespace quillet;
using quillet::test::ScriptedPlatform;

namespace {

// Either runs the row with both values of the `second` argument. First passes false and Second
// passes true.
enum class Advance { Either, First, Second };

// One worked case: the starting number, which member advances, the expected text, the fl_zero
// value passed in, and the value expected back.
struct Row
{
    const char *number;
    Advance advance;
    const char *result;
    bool zeroBefore = false;
    bool zeroAfter = false; // checked only when `checkZero`
    bool checkZero = false;
};

// The worked results of the numbering rules, each from a fresh window.
const Row kRows[] = {
    {"9", Advance::Either, "10"},
    {"09", Advance::Either, "10"},
    {"05", Advance::Either, "06"},
    {"00", Advance::Either, "01"},
    {"005", Advance::Either, "6"},
    {"010", Advance::Either, "11"},
    {"99", Advance::Either, "100"},
    {"", Advance::Either, "1"},
    {"Z", Advance::Either, "AA"},
    {"z", Advance::Either, "aa"},
    {"az", Advance::Either, "ba"},
    {"AZ", Advance::Either, "BA"},
    {"Zz", Advance::Either, "AAa"},
    {"zZ", Advance::Either, "aaA"},
    {"A9", Advance::Either, "A:"},
    {"2.3", Advance::Second, "2.4"},
    {"2.3", Advance::First, "3.1"},
    {"2.9", Advance::Second, "2.10"},
    {"2.09", Advance::Second, "2.10", false, true, true},
    {"05.3", Advance::First, "06.1"},
    {"9.9", Advance::First, "10.1"},
    {"3.12", Advance::First, "4.1"},
    {"3.12", Advance::First, "4.01", true},
    {"4-5", Advance::First, "5-1"},
    {"A-a", Advance::Second, "A-b"},
    {"A-a", Advance::First, "B-a"},
    {"A-z", Advance::Second, "A-aa"},
    {"A-Z", Advance::First, "B-A"},
    {"2.a", Advance::First, "3.a"},
    {"2.z", Advance::First, "3.a"},
    {"1.2.3", Advance::First, "1.3.1"},
    {"1.2.3", Advance::Second, "1.2.4"},
    {"A-1.3", Advance::First, "A-2.1"},
    {"1-2-3-4", Advance::First, "1-2-4-1"},
    {"5-", Advance::Second, "5-1"},
    {"5-", Advance::First, "6-1"},
    {"-5", Advance::Second, "-6"},
    {"-5", Advance::First, "1-1"},
    // Further edges: an empty second member restarts as "01" after a padded
    // one; two-digit numbers keep their zero below 10 only.
    {"5-", Advance::First, "6-01", true},
    {"08", Advance::Either, "09"},
    {"7.08", Advance::Second, "7.09", false, true, true},
    {"7.10", Advance::Second, "7.11", true, true, true}, // 10 or more leaves it
    {"7.5", Advance::Second, "7.6", true, false, true},  // one digit clears it
    {"a-B", Advance::First, "b-A"},
    {"1.[a", Advance::Second, "1.AAb"}, // "[" reached without carry wraps too
};

// Lets gtest print a failing parameter as the number and its expected result, instead of the
// struct's raw bytes.
void PrintTo(const Row &row, std::ostream *os)
{
    *os << '"' << row.number << "\" -> \"" << row.result << '"';
}

class IncrementeTable : public ::testing::TestWithParam<Row>
{
};

TEST_P(IncrementeTable, GivesTheWorkedResult)
{
    const Row &row = GetParam();
    const QString number = QString::fromUtf8(row.number);
    const NumberForm form = numberFormOf(number);
    // An Either row produces two calls, so it must give the same result whichever member is asked
    // for.
    const std::vector<bool> choices =
        row.advance == Advance::Either ? std::vector<bool>{true, false}
                                       : std::vector<bool>{row.advance == Advance::Second};
    for (const bool second : choices) {
        // The platform is fresh for each choice, so debugLines holds only this call's line.
        ScriptedPlatform platform;
        // fl_zero is an in/out argument. It is reset to the row's starting value before every
        // choice so the calls cannot affect each other.
        bool fl_zero = row.zeroBefore;
        EXPECT_EQ(Incremente(number, second, form, fl_zero, platform).toStdString(), row.result)
            << "number \"" << row.number << "\", second member: " << second;
        if (row.checkZero) {
            EXPECT_EQ(fl_zero, row.zeroAfter) << row.number;
        }
        // One log line per call, holding the number before the advance.
        EXPECT_EQ(platform.debugLines, QStringList{number});
    }
}

// gtest needs distinct case names. The advance and the "_zero_before" suffix separate rows such as
// the two "3.12" First rows, which differ only in zeroBefore.
std::string rowName(const ::testing::TestParamInfo<Row> &info)
{
    const Row &row = info.param;
    // Indexed by int(row.advance), so the order must follow the Advance enum.
    static const char *const advances[] = {"either", "first", "second"};
    return test::literalCaseName(row.number) + "_" + advances[int(row.advance)] + (row.zeroBefore ? "_zero_before" : "");
}

INSTANTIATE_TEST_SUITE_P(WorkedResults, IncrementeTable, ::testing::ValuesIn(kRows), rowName);

// The flag set at 1.08 -> 1.09 survives 1.10 to 1.12, where the number is past ten and shows no
// zero. The final first-member advance then restarts the second member as "01", giving 2.01.
TEST(Incremente, RemembersTheLeadingZeroOfTheSecondMemberPastTen)
{
    ScriptedPlatform platform;
    bool fl_zero = false;
    QString number = QStringLiteral("1.08");
    QStringList seen;
    for (int i = 0; i < 4; ++i) {
        number = Incremente(number, true, numberFormOf(number), fl_zero, platform);
        seen << number;
    }
    number = Incremente(number, false, numberFormOf(number), fl_zero, platform);
    seen << number;
    EXPECT_EQ(seen, (QStringList{"1.09", "1.10", "1.11", "1.12", "2.01"}));
    EXPECT_EQ(platform.debugLines, (QStringList{"1.08", "1.09", "1.10", "1.11", "1.12"}));
}

// The numbers exceed 64-bit integers (9223372036854775807 is the signed maximum), so they must
// advance digit by digit as text. The shared fl_zero is not checked here.
TEST(Incremente, AdvancesLongNumbersExactlyAsDigits)
{
    ScriptedPlatform platform;
    bool fl_zero = false;
    const struct
    {
        const char *number;
        bool second;
        const char *result;
    } rows[] = {
        {"9999999999999999", false, "10000000000000000"},
        {"12345678901234567890", false, "12345678901234567891"},
        {"99999999999999999999999", false, "100000000000000000000000"},
        {"0000000000000000000009", false, "10"},
        {"3.9007199254740993", true, "3.9007199254740994"},
        {"9223372036854775807.1", false, "9223372036854775808.1"},
    };
    for (const auto &row : rows) {
        const QString number = QString::fromLatin1(row.number);
        EXPECT_EQ(Incremente(number, row.second, numberFormOf(number), fl_zero, platform).toStdString(),
                  row.result);
    }
}

// A recorded "-" with no dash in "41" still advances the whole text. A form with no sub-number
// turns "4.1" into "4.2" as one member.
TEST(Incremente, TreatsATextWithoutItsRecordedSeparatorAsOneMember)
{
    // The window's record of the form should always match the text; if it
    // does not, the number still advances instead of splitting at random.
    ScriptedPlatform platform;
    bool fl_zero = false;
    EXPECT_EQ(Incremente("41", true, NumberForm{true, "-"}, fl_zero, platform), "42");
    EXPECT_EQ(Incremente("4.1", true, NumberForm{false, {}}, fl_zero, platform), "4.2");
}

// The last '-' or '.' wins, so "A-1.3" splits at '.' and "1.2-3" at '-'. A lone "-" still counts
// as having a sub-number.
TEST(NumberForm, IsTheLastDashOrDot)
{
    EXPECT_FALSE(numberFormOf("12").fl_sub_number);
    EXPECT_TRUE(numberFormOf("12").sep_sub_number.isEmpty());
    EXPECT_EQ(numberFormOf("A-1.3").sep_sub_number, ".");
    EXPECT_EQ(numberFormOf("1.2-3").sep_sub_number, "-");
    EXPECT_TRUE(numberFormOf("-").fl_sub_number);
}

// Only ASCII '0' to '9' count, and the empty string passes. '/' and ':' are the codes on either
// side of the digits.
TEST(TestIsNumeric, AcceptsDigitsOnly)
{
    EXPECT_TRUE(test_isNumeric(""));
    EXPECT_TRUE(test_isNumeric("0123456789"));
    EXPECT_FALSE(test_isNumeric("12a"));
    EXPECT_FALSE(test_isNumeric(" 1"));
    EXPECT_FALSE(test_isNumeric("/"));                      // code 47
    EXPECT_FALSE(test_isNumeric(":"));                      // code 58
    EXPECT_FALSE(test_isNumeric(QString::fromUtf8("١٢"))); // other scripts' digits
}

// A "Z" or "z" at the end carries leftwards and adds a character ("ZZ" -> "AAA"). A "[" or "{"
// before the last character is rewritten as if it had overflowed ("x{a" -> "yab"), while a lone
// "[" simply becomes "\\". Empty text stays empty.
TEST(IncrementeStr, AdvancesCharacterCodes)
{
    const struct
    {
        const char *text;
        const char *result;
    } rows[] = {
        {"A", "B"},   {"Y", "Z"},     {"ZZ", "AAA"}, {"zz", "aaa"}, {"a9", "a:"},
        {"[", "\\"}, {"[A", "AAB"}, {"x{a", "yab"}, {"é", "ê"},   {"", ""},
    };
    for (const auto &row : rows) {
        QString text = QString::fromUtf8(row.text);
        incrementeStr(text);
        EXPECT_EQ(text.toStdString(), row.result) << row.text;
    }
    // Characters beyond the basic plane count as one character each.
    QString emoji = QString::fromUtf8("A\U0001F600");
    incrementeStr(emoji);
    EXPECT_EQ(emoji, QString::fromUtf8("A\U0001F601"));
}

} // namespace
