// The window's doors into the engine: font matching through the PDF layer
// and the choice of the destination folder.

#include "ui/main_window/window1.h"

#include "app/stamp_settings.h"
#include "engine/destination.h"

#include <QLabel>

using namespace quillet;

std::optional<DynaPDFSysFontMBS> Window1::FindBestDynaPDFFontForFont(const QString &name)
{
    // Until the PDF layer's font matching is wired in, every font is
    // accepted under its own name.
    DynaPDFSysFontMBS font;
    font.FamilyName = name;
    font.FullName = name;
    return font;
}

void Window1::do_choose_Folder()
{
    quillet::do_choose_Folder(
        programValues().StampSettings.dest_folder,
        [this](const QString &text) { Dest_Label->setText(text); }, m_platform);
}
