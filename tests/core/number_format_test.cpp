/*
 * Tests how user-typed numbers are read. readFontSize reads the leading number in a locale's
 * format (the given one or QLocale's default) and gives 0 for negative, non-finite or unreadable
 * text, capping at 1000. leadingNumber always uses "." as the decimal point. readUserNumber keeps
 * sign and size.
 */
#include "core/number_format.h"

#include <gtest/gtest.h>

#include <limits>

using namespace quillet;

namespace {

TEST(ReadFontSize, ReadsTheUsersNumberFormat)
{
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    const QLocale french(QLocale::French, QLocale::France);
    const QLocale german(QLocale::German, QLocale::Germany);
    // Each row holds a locale pointer, the typed text and the size expected; "5000" and "1e9" show
    // the cap of 1000, and "-0" and "-3" show that negatives become 0.
    const struct
    {
        const QLocale *locale;
        const char *text;
        double size;
    } rows[] = {
        {&english, "12", 12},     {&english, "12.5", 12.5}, {&english, " 9 ", 9},
        {&english, "12pt", 12},   {&english, "0", 0},       {&english, "0.0", 0},
        {&english, "", 0},        {&english, "  ", 0},      {&english, "abc", 0},
        {&english, "pt12", 0},    {&english, "inf", 0},     {&english, "nan", 0},
        {&english, "-0", 0},      {&english, "0.4", 0.4},   {&english, "-3", 0},
        {&english, "1000", 1000}, {&english, "5000", 1000}, {&english, "1e9", 1000},
        {&english, "1,000", 1000}, {&english, "12,5", 12}, // not English grouping: read up to the ","
        {&french, "12,5", 12.5},  {&french, "12.5", 12},    {&french, "0,0", 0},
        {&german, "10,25", 10.25}, {&german, "7 pt", 7},
    };
    // The text and locale name are streamed so a failing row can be told apart.
    for (const auto &row : rows)
        EXPECT_DOUBLE_EQ(readFontSize(QString::fromUtf8(row.text), *row.locale), row.size)
            << row.text << " in " << row.locale->name().toStdString();
}

TEST(ReadFontSize, DefaultsToTheUsersLocale)
{
    // saved is the default before the change; restoring it after the EXPECT stops the French
    // default from leaking into later tests.
    const QLocale saved;
    QLocale::setDefault(QLocale(QLocale::French, QLocale::France));
    // "10,5" gives 10.5 only with a comma decimal, so this shows the default locale was used.
    EXPECT_DOUBLE_EQ(readFontSize("10,5"), 10.5);
    QLocale::setDefault(saved);
}

TEST(LeadingNumber, ReadsTheNumberAtTheStart)
{
    // Rows show that leading blanks are skipped and a single sign is allowed ("+-3" gives 0). An
    // exponent counts only with digits after it, so "2e" and "2ex" give 2.
    const struct
    {
        const char *text;
        double value;
    } rows[] = {
        {"12", 12},       {"03", 3},       {"2.5", 2.5},     {"2.7.5", 2.7},   {"2.75", 2.75},
        {"12abc", 12},    {"abc12", 0},    {"", 0},          {"  7", 7},       {"\t7", 7},
        {"-4", -4},       {"+4", 4},       {"-", 0},         {".", 0},         {".5", 0.5},
        {"5.", 5},        {"1e3", 1000},      {"1,5", 1},       {"2+3/15", 2},    {"3-3-4", 3},
        {"0x10", 0},      {"007", 7},      {"+-3", 0},       {"2e", 2},        {"2e-1", 0.2},
        {"2E+2x", 200},   {"2ex", 2},      {"1e-999", 0},
    };
    for (const auto &row : rows)
        EXPECT_DOUBLE_EQ(leadingNumber(QString::fromLatin1(row.text)), row.value) << row.text;
    // The decimal point is "." whatever the user's locale.
    const QLocale saved;
    // Even with a French default, the comma stops the reading.
    QLocale::setDefault(QLocale(QLocale::French, QLocale::France));
    EXPECT_DOUBLE_EQ(leadingNumber("2,5"), 2.0);
    EXPECT_DOUBLE_EQ(leadingNumber("2.5"), 2.5);
    QLocale::setDefault(saved);
    // Too long for a double: the largest one, not a wrong small number.
    EXPECT_EQ(leadingNumber(QString(400, QLatin1Char('9'))), std::numeric_limits<double>::max());
    EXPECT_EQ(leadingNumber("99999999999999999999"), 1e20);
    EXPECT_EQ(leadingNumber("-1e999"), -std::numeric_limits<double>::max());
}

} // namespace

// Angles and distances keep their sign and size; only font sizes are bounded.
TEST(ReadUserNumber, KeepsSignAndSizeThatFontSizesDoNot)
{
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    // Unlike readFontSize on the lines below, readUserNumber keeps the sign and the size, but
    // still reads "nan" as 0.
    EXPECT_DOUBLE_EQ(readUserNumber(QStringLiteral("-12.5"), english), -12.5);
    EXPECT_DOUBLE_EQ(readUserNumber(QStringLiteral("5000"), english), 5000);
    EXPECT_DOUBLE_EQ(readUserNumber(QStringLiteral("nan"), english), 0);
    EXPECT_DOUBLE_EQ(readFontSize(QStringLiteral("-12.5"), english), 0);
    EXPECT_DOUBLE_EQ(readFontSize(QStringLiteral("5000"), english), kMaxFontSize);
}
