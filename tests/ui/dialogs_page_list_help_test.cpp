// Every example of the page-list help, expanded by the page-list engine,
// stamps exactly the pages the help shows beside it.

#include "engine/page_list.h"
#include "ui/dialogs/options_pages.h"

#include <QLabel>

#include <gtest/gtest.h>

using namespace quillet;

namespace {

// Returns an empty string when the label is missing, which the ASSERT on the example then catches.
QString textOf(QWidget *window, int labelNumber)
{
    auto *label = window->findChild<QLabel *>(QStringLiteral("Label%1").arg(labelNumber));
    return label ? label->text() : QString();
}

// Expands the example for a document of pageCount pages, marks the named pages, and collects pages
// 1 to pageCount in ascending order. The flags are indexed by page number, so index 0 is never
// read.
std::vector<std::int64_t> stampedPages(const QString &example, std::int64_t pageCount)
{
    const QString expanded = evalue_pagesToStamp(example, pageCount);
    std::vector<std::int64_t> pages;
    const std::vector<bool> named = pagesNamedBy(expanded, pageCount);
    for (std::int64_t page = 1; page <= pageCount; ++page)
        if (named[std::size_t(page)])
            pages.push_back(page);
    return pages;
}

TEST(PageListHelpTest, EveryExampleStampsThePagesShown)
{
    Options_Pages window;
    // Example label and result label of each row of the help's table.
    const std::pair<int, int> rows[] = {{5, 6}, {8, 9}, {11, 12}, {13, 14}, {16, 17}};
    int endlessRows = 0;
    for (const auto &[exampleLabel, resultLabel] : rows) {
        const QString example = textOf(&window, exampleLabel);
        QStringList shown = textOf(&window, resultLabel).split(QStringLiteral(", "));
        SCOPED_TRACE(example.toStdString());
        ASSERT_FALSE(example.isEmpty());
        // Only a result ending in "etc..." continues past its last shown page.
        const bool toTheEnd = shown.last() == QLatin1String("etc...");
        if (toTheEnd)
            shown.removeLast();
        std::vector<std::int64_t> expected;
        for (const QString &number : shown) {
            bool ok = false;
            expected.push_back(number.toLongLong(&ok));
            ASSERT_TRUE(ok) << number.toStdString();
        }
        // A finite list must stay the same for 31, 40 and 200 pages; each count is at least 31,
        // the largest page shown.
        if (!toTheEnd) {
            for (std::int64_t pageCount : {31, 40, 200})
                EXPECT_EQ(stampedPages(example, pageCount), expected) << pageCount << " pages";
            continue;
        }
        // "etc...": the same step goes on to the document's last page.
        ++endlessRows;
        ASSERT_GE(expected.size(), 2u);
        // The step comes from the last two shown numbers. For 2, 5, …, 17 it is 3: 20 pages adds
        // 20, 21 pages also stops at 20, and 40 pages runs on to 38.
        const std::int64_t step = expected[expected.size() - 1] - expected[expected.size() - 2];
        for (std::int64_t pageCount : {20, 21, 40}) {
            std::vector<std::int64_t> all = expected;
            while (all.back() + step <= pageCount)
                all.push_back(all.back() + step);
            EXPECT_EQ(stampedPages(example, pageCount), all) << pageCount << " pages";
        }
    }
    // Exactly one row of the table is open-ended.
    EXPECT_EQ(endlessRows, 1);
}

} // namespace
