#pragma once

#include "ui/main_window/stamp_preview_layout.h"

#include <QString>

#include <map>

namespace quillet::test {

// Characters 0.5 of the size wide (or a fixed width per text), ascent 0.75
// and line height 1.2 of the size: round numbers to follow the preview's
// layout by hand.
class HandMeasurer final : public PreviewMeasurer
{
public:
    double width(const QString &text, double size) const override
    {
        if (auto it = fixed.find(text); it != fixed.end())
            return it->second;
        return 0.5 * size * double(text.size());
    }
    double ascent(double size) const override { return 0.75 * size; }
    double lineHeight(double size) const override { return 1.2 * size; }
    std::map<QString, double> fixed;
};

} // namespace quillet::test
