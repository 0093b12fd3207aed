#include "engine/page_list.h"

#include "core/number_format.h"

#include <QStringList>

#include <algorithm>
#include <cmath>

namespace quillet {

namespace {

// Page numbers far beyond any document; keeps the arithmetic of steps clear
// of overflow whatever the typed numbers are.
constexpr double kPageNumberLimit = 1e15;

// The leading number of a part, truncated toward zero.
std::int64_t partNumber(const QString &part)
{
    const double value = std::trunc(leadingNumber(part));
    return std::int64_t(std::clamp(value, -kPageNumberLimit, kPageNumberLimit));
}

class Expansion
{
public:
    explicit Expansion(std::int64_t pageCount) : m_pageCount(pageCount) {}

    QString range(const QString &item)
    {
        const QStringList parts = item.split(QLatin1Char('>'));
        QString result = parts.first();
        const std::int64_t from =
            std::int64_t(std::clamp(std::trunc(leadingNumber(parts.first()) + 1.0),
                                    -kPageNumberLimit, kPageNumberLimit));
        const std::int64_t to = partNumber(parts.last());
        for (std::int64_t j = from; j <= to && take(); ++j)
            result += QLatin1Char('-') + QString::number(j);
        return result;
    }

    QString step(const QString &item)
    {
        const QStringList parts = item.split(QLatin1Char('+'));
        const std::int64_t start = partNumber(parts.first());
        const QString &last = parts.last();
        std::int64_t step = 0;
        std::int64_t end = m_pageCount;
        if (last.contains(QLatin1Char('/'))) {
            const QStringList stepParts = last.split(QLatin1Char('/'));
            step = partNumber(stepParts.at(0));
            end = partNumber(stepParts.at(1));
        } else {
            step = partNumber(last);
        }
        QStringList pages;
        for (std::int64_t page = start; page <= end && take(); page += step) {
            pages << QString::number(page);
            // Without a forward step the item could never end: its start
            // page alone stands for it.
            if (step <= 0)
                break;
        }
        return pages.join(QLatin1Char('-'));
    }

    // Page numbers asked for so far, refused ones included.
    std::int64_t asked() const { return m_asked; }

private:
    // Counts one generated page number; false once the bound is reached.
    bool take()
    {
        ++m_asked;
        if (m_generated >= kMaxGeneratedPages)
            return false;
        ++m_generated;
        return true;
    }

    std::int64_t m_pageCount;
    std::int64_t m_generated = 0;
    std::int64_t m_asked = 0; // at most kMaxGeneratedPages plus one per item
};

} // namespace

PageListMarker takeSplitMarker(const QString &pageList)
{
    PageListMarker marker;
    marker.list = pageList;
    marker.list.remove(QStringLiteral("#d"));
    marker.fl_split_pieces = marker.list.size() < pageList.size();
    return marker;
}

QString evalue_pagesToStamp(const QString &pageList, std::int64_t pageCount, std::int64_t *steps)
{
    if (steps)
        *steps = 0;
    if (!pageList.contains(QLatin1Char('>')) && !pageList.contains(QLatin1Char('+')))
        return pageList;

    Expansion expansion(pageCount);
    QString result;
    for (QString item : pageList.split(QLatin1Char('-'))) {
        if (item.contains(QLatin1Char('>')))
            item = expansion.range(item);
        if (item.contains(QLatin1Char('+')))
            item = expansion.step(item);
        if (result.isEmpty())
            result = item;
        else
            result += QLatin1Char('-') + item;
    }
    if (steps)
        *steps = expansion.asked();
    return result;
}

std::vector<bool> pagesNamedBy(const QString &expandedList, std::int64_t lastPage)
{
    std::vector<bool> named(std::size_t(std::max<std::int64_t>(lastPage, -1) + 1), false);
    for (const QString &field : expandedList.split(QLatin1Char('-'))) {
        const double v = leadingNumber(field);
        if (v >= 0 && v <= double(lastPage) && v == std::floor(v))
            named[std::size_t(v)] = true;
    }
    return named;
}

} // namespace quillet
