/*
 * Finds the first font size the stamp cannot be drawn with and refuses it: zeroFontSizeIndex scans
 * the number's size, then each non-empty line in use, and taille_nulle shows the message and
 * passes the found index to the window's focus callback.
 */
#include "engine/font_size_check.h"

#include "core/number_format.h"
#include "core/translation.h"
#include "platform/platform.h"

namespace quillet {

int zeroFontSizeIndex(const StampFieldTexts &dataTexts, const StampFieldTexts &sizeTexts,
                      std::int64_t stamp_kind, const QLocale &locale)
{
    if (readFontSize(sizeTexts[0], locale) == 0.0)
        return 0;
    const int lastLine = stamp_kind == 1 ? 6 : 4;
    for (int i = 1; i <= lastLine; ++i)
        if (!dataTexts[i].isEmpty() && readFontSize(sizeTexts[i], locale) == 0.0)
            return i;
    return -1;
}

bool taille_nulle(const StampFieldTexts &dataTexts, const StampFieldTexts &sizeTexts,
                  std::int64_t stamp_kind, const std::function<void(int index)> &focusSizeField,
                  Platform &platform, const QLocale &locale)
{
    const int index = zeroFontSizeIndex(dataTexts, sizeTexts, stamp_kind, locale);
    if (index < 0)
        return false;
    platform.messageBox(Translation::dc_null_Size());
    if (focusSizeField)
        focusSizeField(index);
    return true;
}

} // namespace quillet
