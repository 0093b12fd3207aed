#pragma once

#include <QString>

#include <cstdint>
#include <vector>

namespace quillet {

// The page list as the user writes it: items joined by "-", each a page
// ("7"), a range ("2>10"), a step up to an end ("2+3/15") or a step up to the
// document's last page ("2+3"). The marker "#d" anywhere in the text asks for
// the stamped file to be cut into pieces too.

// The page list without its split markers, and whether it held any.
struct PageListMarker
{
    QString list;
    bool fl_split_pieces = false;
};

// Removes every "#d" from the text. Never fails.
PageListMarker takeSplitMarker(const QString &pageList);

// The most page numbers one expansion generates, counted over all its ranges
// and steps; a range as large as "1>1000000000" stops there instead of
// filling the memory. Once they are spent, a range yields its first part as
// typed and a step yields nothing.
inline constexpr std::int64_t kMaxGeneratedPages = 100000;

// Expands ranges and steps into page numbers joined by "-", in the order of
// the items, repeats kept. A text without ">" and "+" comes back exactly as
// typed; plain items and the first part of a range keep their characters as
// typed. A step of 0 or none ("2+0", "2+", "2+x/9") yields its start page
// alone. Bounded by kMaxGeneratedPages. Never fails and reports nothing.
// steps, when given, receives how many page numbers the ranges and steps
// asked for, those the bound refused included: the work done, for tests.
QString evalue_pagesToStamp(const QString &pageList, std::int64_t pageCount,
                            std::int64_t *steps = nullptr);

// The pages from 0 to lastPage that an expanded list names, by page number:
// a "-"-separated field names the page equal to its leading decimal number
// ("03" names page 3, "2.5" names none). Reads the list once.
std::vector<bool> pagesNamedBy(const QString &expandedList, std::int64_t lastPage);

} // namespace quillet
