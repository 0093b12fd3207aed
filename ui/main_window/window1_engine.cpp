// The window's doors into the engine that the window itself uses: the font
// menu's check and the choice of the destination folder.

#include "ui/main_window/window1.h"

#include "core/stamp_settings.h"
#include "engine/destination.h"
#include "pdf/font_matching.h"

#include <QLabel>

using namespace quillet;

std::optional<DynaPDFSysFontMBS> Window1::FindBestDynaPDFFontForFont(const QString &name)
{
    // A plain document, only for its list of system fonts.
    DynaPDFMBS pdf;
    const FontMatch found = quillet::FindBestDynaPDFFontForFont(pdf, name);
    if (!found)
        return std::nullopt;
    return *found;
}

void Window1::do_choose_Folder()
{
    quillet::do_choose_Folder(
        programValues().StampSettings.dest_folder,
        [this](const QString &text) { Dest_Label->setText(text); }, m_platform);
}
