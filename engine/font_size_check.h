#pragma once

#include <QLocale>
#include <QString>

#include <array>
#include <cstdint>
#include <functional>

namespace quillet {

class Platform;

// The texts of the seven stamp fields: index 0 the document number (or its
// size), 1 to 6 the stamp lines (or their sizes).
using StampFieldTexts = std::array<QString, 7>;

// The selection that marks a refused size: from the first character, this
// many characters (more than any size text holds).
inline constexpr int kSizeSelectionLength = 256;

// The index of the first size field the stamp cannot be drawn with, or -1:
// the number's size (index 0) when it reads 0, even with an empty number;
// then each non-empty stamp line in use (1 to 6 for kind 1, 1 to 4 for any
// other kind) whose size reads 0. Sizes are read by readFontSize.
int zeroFontSizeIndex(const StampFieldTexts &dataTexts, const StampFieldTexts &sizeTexts,
                      std::int64_t stamp_kind, const QLocale &locale = QLocale());

// Refuses a zero font size: when zeroFontSizeIndex finds one, shows "Font size
// cannot be null!" (localised), calls focusSizeField with its index (the
// window gives that size field the focus and selects kSizeSelectionLength
// characters from the start) and returns true. No beep. False when every
// size in use is non-zero.
bool taille_nulle(const StampFieldTexts &dataTexts, const StampFieldTexts &sizeTexts,
                  std::int64_t stamp_kind, const std::function<void(int index)> &focusSizeField,
                  Platform &platform, const QLocale &locale = QLocale());

} // namespace quillet
