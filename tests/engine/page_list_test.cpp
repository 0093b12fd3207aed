#include "engine/page_list.h"

#include "engine/convert_text.h"
#include "support/case_name.h"

#include <QStringList>

#include <gtest/gtest.h>

using namespace quillet;

namespace {

struct Expansion
{
    const char *list;
    std::int64_t pageCount;
    const char *expanded;
};

// The help window's examples and the other worked forms; where the page
// count does not matter it is 20.
const Expansion kWorked[] = {
    {"1-4-6-7-10", 20, "1-4-6-7-10"},
    {"2>10", 20, "2-3-4-5-6-7-8-9-10"},
    {"2+3/15", 20, "2-5-8-11-14"},
    {"2+3", 20, "2-5-8-11-14-17-20"},
    {"1-3>7-10+5/30-31", 20, "1-3-4-5-6-7-10-15-20-25-30-31"},
    {"3-1-3", 20, "3-1-3"},
    {"5>3", 20, "5"},
    {"02>4", 20, "02-3-4"},
    {"02+3/10", 20, "2-5-8"},
    {"2>5>8", 20, "2-3-4-5-6-7-8"},
    {"1+2+9", 30, "1-10-19-28"},
    {"2+3/15/20", 20, "2-5-8-11-14"},
    {"1-20+3/10", 20, "1-"},
    {"-1>3", 20, "1-2-3"},
    {"1>3-", 20, "1-2-3-"},
    {"x>3", 20, "x-1-2-3"},
    {"1>3+2", 20, "1-2-3"},
    {"2+3>10", 20, "2-5-8-11-14-17-20"},
    {"", 20, ""},
    // Further edges.
    {" 1 - 3 , 4", 20, " 1 - 3 , 4"},    // no range or step: exactly as typed
    {" 1 -2>4", 20, " 1 -2-3-4"},         // plain items keep their blanks
    {"2>4-", 20, "2-3-4-"},
    {"1--2>3", 20, "1--2-3"},             // a later empty item leaves a doubled "-"
    {"1>30", 5, "1-2-3-4-5-6-7-8-9-10-11-12-13-14-15-16-17-18-19-20-21-22-23-24-25-26-27-28-29-30"},
    {"2.7>4", 20, "2.7-3-4"},
    {"3+2", 2, ""},                       // a start beyond the last page: nothing
    {"1+1", 0, ""},
    // A step of 0 or none ends with its start page alone.
    {"2+0", 20, "2"},
    {"2+", 20, "2"},
    {"2+x/9", 20, "2"},
    {"2+0/1", 20, ""},
    {"1-2+0-5", 20, "1-2-5"},
    {"2+0.5/9", 20, "2"},
};

void PrintTo(const Expansion &row, std::ostream *os)
{
    *os << '"' << row.list << "\" (" << row.pageCount << " pages)";
}

class PageListExpansion : public ::testing::TestWithParam<Expansion>
{
};

TEST_P(PageListExpansion, GivesTheWorkedList)
{
    const Expansion &row = GetParam();
    EXPECT_EQ(evalue_pagesToStamp(QString::fromUtf8(row.list), row.pageCount).toStdString(),
              row.expanded)
        << "list \"" << row.list << "\", " << row.pageCount << " pages";
}

INSTANTIATE_TEST_SUITE_P(Worked, PageListExpansion, ::testing::ValuesIn(kWorked), [](const auto &info) {
    return test::literalCaseName(info.param.list) + "_in_" + std::to_string(info.param.pageCount) + "_pages";
});

// However large the ranges and steps, an expansion asks for the bound's
// page numbers and at most one more per item (the one refused), and gives
// no more than that. Work is counted, not timed: a loop that went on past
// the bound fails here, on the first list, instead of stalling the rest.
TEST(PageListExpansion, HugeRangesAndStepsStopAtTheBound)
{
    for (const char *list : {"1>1000000000", "1+1/1000000000", "1+1", "5>99999999999999999999999999",
                             "1>1000000000-1>1000000000-1>1000000000-7"}) {
        const qsizetype items = QString::fromLatin1(list).split(QLatin1Char('-')).size();
        std::int64_t steps = -1;
        const QString expanded = evalue_pagesToStamp(QString::fromLatin1(list), 1000000000, &steps);
        ASSERT_LE(steps, kMaxGeneratedPages + items) << list;
        EXPECT_GE(steps, kMaxGeneratedPages) << list;
        const QStringList fields = expanded.split('-');
        EXPECT_LE(fields.size(), kMaxGeneratedPages + 4) << list;
        const std::vector<bool> named = pagesNamedBy(expanded, 5);
        EXPECT_TRUE(named[1] || named[5]) << list;
    }
    // The bound is spent by the first range; later ranges keep their start
    // and plain items still count.
    std::int64_t steps = -1;
    const QString three = evalue_pagesToStamp("1>1000000000-3>9-7", 10, &steps);
    EXPECT_TRUE(three.endsWith("-3-7")) << three.right(20).toStdString();
    EXPECT_EQ(three.split(QLatin1Char('-')).size(), kMaxGeneratedPages + 3);
    EXPECT_LE(steps, kMaxGeneratedPages + 3);
}

TEST(PageListExpansion, LargeButBoundedListsStayWhole)
{
    const QString expanded = evalue_pagesToStamp("1>100000", 10);
    EXPECT_TRUE(expanded.endsWith("-99999-100000"));
}

TEST(SplitMarker, IsTakenOutWherever)
{
    const struct
    {
        const char *typed;
        const char *list;
        bool split;
    } rows[] = {
        {"#d", "", true},        {"2-5-#d", "2-5-", true}, {"#d1>3#d", "1>3", true},
        {"1-3", "1-3", false},   {"#D", "#D", false},      {"", "", false},
    };
    for (const auto &row : rows) {
        const PageListMarker marker = takeSplitMarker(QString::fromLatin1(row.typed));
        EXPECT_EQ(marker.list.toStdString(), row.list) << row.typed;
        EXPECT_EQ(marker.fl_split_pieces, row.split) << row.typed;
    }
    // "#d" alone leaves a list that names no page.
    const QString expanded = evalue_pagesToStamp(takeSplitMarker("#d").list, 5);
    const std::vector<bool> named = pagesNamedBy(expanded, 5);
    for (int page = 1; page <= 5; ++page)
        EXPECT_FALSE(named[std::size_t(page)]);
}

TEST(PageListSelection, NamesAPageByTheLeadingNumberOfAField)
{
    const struct
    {
        const char *list;
        std::int64_t page;
        bool selected;
    } rows[] = {
        {"02-3-4", 2, true},  {"02-3-4", 1, false}, {"03", 3, true},     {"2.5", 2, false},
        {"2.5", 3, false},    {"x-1", 0, true},     {"x-1", 1, true},    {"1--5-", 5, true},
        {"3-1-3", 1, true},   {"3a", 3, true},      {"a3", 3, false},    {"", 1, false},
        {"10", 1, false},     {"1-2-3-", 4, false}, {"1 -2", 1, true},   {" 2", 2, true},
    };
    for (const auto &row : rows)
        EXPECT_EQ(pagesNamedBy(QString::fromLatin1(row.list), row.page)[std::size_t(row.page)], row.selected)
            << "\"" << row.list << "\" page " << row.page;
}

TEST(PageListSelection, NumbersBeyondThePageCountSelectNothingMore)
{
    const QString expanded = evalue_pagesToStamp("2>10", 4);
    QList<int> pages;
    const std::vector<bool> named = pagesNamedBy(expanded, 4);
    for (int page = 1; page <= 4; ++page)
        if (named[std::size_t(page)])
            pages << page;
    EXPECT_EQ(pages, (QList<int>{2, 3, 4}));
}

TEST(ConvertText, FillsPageAndCountPlaceholders)
{
    EXPECT_EQ(ConvertText("Page #i / #n", "999", "999"), "Page 999 / 999");
    EXPECT_EQ(ConvertText("#i#i of #n", "3", "12"), "33 of 12");
    EXPECT_EQ(ConvertText("Plain line", "3", "12"), "Plain line");
    // "#i" first: a page text holding "#n" gets the count too.
    EXPECT_EQ(ConvertText("#i", "#n", "7"), "7");
}

} // namespace
