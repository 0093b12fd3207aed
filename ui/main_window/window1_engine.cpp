// The window's doors into the engine: each wrapper hands an engine function
// the settings and the window's fields it works on.

#include "ui/main_window/window1.h"

#include "core/stamp_settings.h"
#include "engine/convert_text.h"
#include "engine/destination.h"
#include "engine/document_number.h"
#include "engine/font_size_check.h"
#include "engine/geometry.h"
#include "engine/number_format.h"
#include "engine/output_names.h"
#include "engine/page_list.h"
#include "engine/stamp_drawing.h"
#include "pdf/font_matching.h"

#include <QLabel>

using namespace quillet;

namespace {

StampFieldTexts texts(const std::array<ControlSetField *, 7> &fields)
{
    StampFieldTexts out;
    for (std::size_t i = 0; i < fields.size(); ++i)
        out[i] = fields[i]->text();
    return out;
}

} // namespace

std::optional<DynaPDFSysFontMBS> Window1::FindBestDynaPDFFontForFont(DynaPDFMBS &pdf,
                                                                     const QString &name)
{
    const FontMatch found = quillet::FindBestDynaPDFFontForFont(pdf, name);
    if (!found)
        return std::nullopt;
    return *found;
}

std::optional<DynaPDFSysFontMBS> Window1::FindBestDynaPDFFontForFont(const QString &name)
{
    // A plain document, only for its list of system fonts.
    DynaPDFMBS pdf;
    return FindBestDynaPDFFontForFont(pdf, name);
}

bool Window1::TestDynaPDFFontForFont(DynaPDFMBS &pdf, const QString &name)
{
    return quillet::TestDynaPDFFontForFont(pdf, name);
}

void Window1::do_choose_Folder()
{
    quillet::do_choose_Folder(
        programValues().StampSettings.dest_folder,
        [this](const QString &text) { Dest_Label->setText(text); }, m_platform);
}

bool Window1::test_isNumeric(const QString &text)
{
    return quillet::test_isNumeric(text);
}

void Window1::incrementeStr(QString &text)
{
    quillet::incrementeStr(text);
}

double Window1::Angle2Pt(double x1, double y1, double x2, double y2)
{
    return quillet::Angle2Pt(x1, y1, x2, y2);
}

double Window1::Distance(double x1, double y1, double x2, double y2)
{
    return quillet::Distance(x1, y1, x2, y2);
}

void Window1::Rotate_Point(double cx, double cy, double x, double y, double angle)
{
    const RotatedPoint p = quillet::Rotate_Point(cx, cy, x, y, angle);
    programValues().rot_X = p.x;
    programValues().rot_Y = p.y;
}

QString Window1::ConvertText(const QString &line, const QString &pageText,
                             const QString &countText)
{
    return quillet::ConvertText(line, pageText, countText);
}

QString Window1::ListWOpdf(const QString &text)
{
    return quillet::ListWOpdf(text);
}

QString Window1::evalue_pagesToStamp(const QString &pageList, std::int64_t pageCount)
{
    return quillet::evalue_pagesToStamp(pageList, pageCount);
}

QString Window1::Incremente(const QString &number, bool advanceSecond)
{
    NumberForm form;
    form.fl_sub_number = programValues().fl_sub_number;
    form.sep_sub_number = programValues().sep_sub_number;
    return quillet::Incremente(number, advanceSecond, form, fl_zero, m_platform);
}

QString Window1::do_NewName(const QString &base, const QString &number) const
{
    return quillet::do_NewName(programValues().StampSettings.name_template, base, number);
}

bool Window1::taille_nulle()
{
    return quillet::taille_nulle(
        texts(m_DataTF), texts(m_SizeTF), programValues().StampSettings.stamp_kind,
        [this](int index) {
            ControlSetField *field = SizeTF(index);
            if (!field)
                return;
            field->setFocus();
            field->setSelection(0, kSizeSelectionLength);
        },
        m_platform);
}

StampFields Window1::stampFields() const
{
    StampFields fields;
    fields.settings = programValues().StampSettings;
    for (std::size_t i = 0; i < 7; ++i) {
        fields.texts[i] = m_DataTF[i]->text();
        fields.sizes[i] = readFontSize(m_SizeTF[i]->text());
    }
    fields.idx_line_max = programValues().idx_line_max;
    return fields;
}

void Window1::do_tampon1(DynaPDFMBS &pdf, int h, const QString &number, Colour colour,
                         int lastPage, int pageCount, int page)
{
    quillet::do_tampon1(pdf, stampFields(), h, number, colour, lastPage, pageCount, page);
}

void Window1::do_tampon2(DynaPDFMBS &pdf, int h, const QString &number, Colour colour,
                         int lastPage, int pageCount, int page)
{
    quillet::do_tampon2(pdf, stampFields(), h, number, colour, lastPage, pageCount, page);
}
