// The settings handlers: each turns an edit of its control into a stamp
// setting (or into the state of neighbouring controls) and repaints the
// preview when the stamp's look changed.

#include "ui/main_window/window1.h"

#include "core/number_format.h"
#include "core/stamp_settings.h"
#include "core/translation.h"
#include "engine/document_number.h"
#include "pdf/font_matching.h"
#include "pdf/font_metrics.h"
#include "platform/platform.h"
#include "ui/canvas.h"
#include "ui/color_picker.h"
#include "ui/dialogs/options_inc.h"
#include "ui/dialogs/options_namefiles.h"
#include "ui/dialogs/options_pages.h"
#include "ui/disclosure_triangle.h"
#include "ui/segmented_control.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QSignalBlocker>

using namespace quillet;

namespace {

StampSettings &settings()
{
    return programValues().StampSettings;
}

} // namespace

double Window1::readNumber(const QString &text)
{
    return readUserNumber(text);
}

void Window1::SegmentedControl3_Action(int index)
{
    settings().pos_V = index;
    repaintPreview();
}

void Window1::SegmentedControl2_Action(int index)
{
    settings().pos_H = index - 2;
    repaintPreview();
}

void Window1::SegmentedControl1_Action(int index)
{
    StampSettings &s = settings();
    if (index == 5) {
        // A chosen colour arrives through ColorPicker1_ColorSelected before
        // show() returns; a cancel changes nothing.
        ColorPicker1->setAlpha(false);
        ColorPicker1->show(QColor(colourRed(s.stamp_color), colourGreen(s.stamp_color),
                                  colourBlue(s.stamp_color)),
                           QString(), 0, 0, 230, 415);
        repaintPreview();
        return;
    }
    s.color_index = index;
    switch (index) {
    case 1:
        s.stamp_color = makeColour(255, 0, 0);
        break;
    case 2:
        s.stamp_color = makeColour(0, 255, 0);
        break;
    case 3:
        s.stamp_color = makeColour(0, 0, 255);
        break;
    case 4:
        s.stamp_color = makeColour(122, 122, 122);
        break;
    default:
        s.stamp_color = makeColour(0, 0, 0);
        break;
    }
    repaintPreview();
}

void Window1::ColorPicker1_ColorSelected(const QColor &colour)
{
    StampSettings &s = settings();
    s.color_index = 5;
    s.stamp_color = makeColour(colour.red(), colour.green(), colour.blue());
    repaintPreview();
}

void Window1::CB_gd_rond_Action()
{
    StampSettings &s = settings();
    if (s.stamp_kind == 1)
        s.fl_frame = CB_gd_rond->isChecked();
    else
        s.fl_gd_rond = CB_gd_rond->isChecked();
    repaintPreview();
}

void Window1::CB_petit_rond_Action()
{
    settings().fl_petit_rond = CB_petit_rond->isChecked();
    repaintPreview();
}

void Window1::CB_cadre_tr_Action()
{
    settings().fl_cadre_tr = CB_cadre_tr->isChecked();
    repaintPreview();
}

void Window1::TextField4_TextChange()
{
    // readUserNumber never answers a non-finite number: the rotation stays
    // computable whatever is typed.
    settings().stamp_angle = readNumber(TextField4->text());
    repaintPreview();
}

void Window1::TextField3_TextChange()
{
    updateDelta_Y();
}

void Window1::PopupMenu1_Change()
{
    updateDelta_Y();
}

bool Window1::applyFontMatch(const QString &name)
{
    std::optional<DynaPDFSysFontMBS> found;
    if (m_fontMatcher)
        found = m_fontMatcher(name);
    else
        found = FindBestDynaPDFFontForFont(name);
    if (!found)
        return false;
    StampSettings &s = settings();
    s.font_name = name;
    s.font_pdf = found->FamilyName;
    s.font_style = found->Style;
    m_matchedFont = name;
    return true;
}

void Window1::PopupMenuFont_Change()
{
    const int row = PopupMenuFont->currentIndex();
    if (row < 0)
        return;
    const QString name = PopupMenuFont->itemText(row);
    if (!applyFontMatch(name)) {
        m_platform.messageBox(Translation::dc_font_impossible());
        // Back to the font in force; selecting its row checks it anew. When
        // it has none, the row of the font the stamp is printed in, not the
        // refused one.
        const QString former = settings().font_name;
        bool found = false;
        for (int i = 0; i < PopupMenuFont->count() && !found; ++i) {
            if (PopupMenuFont->itemText(i) == former) {
                PopupMenuFont->setCurrentIndex(i);
                found = true;
            }
        }
        if (!found)
            showStampFontRow();
    }
    repaintPreview();
}

void Window1::fillFontMenu()
{
    // The PDF layer's families, by the names it takes: every row can be
    // stamped with. The desktop's own list also holds names the layer does
    // not know (foundry-tagged duplicates, generic aliases).
    const QStringList families = SystemFontFamilies();
    const QString wanted = settings().font_name;
    for (const QString &family : families) {
        {
            // A combo box selects its first row by itself: keep that silent
            // and undo it, so only the row of font_name gets selected.
            const QSignalBlocker quiet(PopupMenuFont);
            const int before = PopupMenuFont->currentIndex();
            PopupMenuFont->addItem(family);
            if (before < 0)
                PopupMenuFont->setCurrentIndex(-1);
        }
        if (family == wanted && PopupMenuFont->currentIndex() < 0)
            PopupMenuFont->setCurrentIndex(PopupMenuFont->count() - 1);
    }
    // A font the system does not list by that name (the start-up "Arial" on
    // a desktop without it) still gets its PDF font worked out, without a
    // message at every start.
    if (PopupMenuFont->currentIndex() < 0)
        syncFontToSettings(false);
    // The row shown for such a font is chosen without a change of row.
    connect(PopupMenuFont, &QComboBox::activated, this, &Window1::PopupMenuFont_Activated,
            Qt::UniqueConnection);
}

void Window1::PopupMenuFont_Activated(int row)
{
    if (row == PopupMenuFont->currentIndex() && PopupMenuFont->itemText(row) != settings().font_name)
        PopupMenuFont_Change();
}

void Window1::syncFontToSettings(bool tellUser)
{
    StampSettings &s = settings();
    if (s.font_name == m_matchedFont || s.font_name == m_checkedFont)
        return;
    // font_name came from a stamp-data file or the preferences: work out its
    // PDF font, so that the stamp is printed in the font the preview shows,
    // then show the font in force in the menu. The check runs here, not
    // through the menu's handler, whose fallback is font_name itself.
    if (!applyFontMatch(s.font_name)) {
        if (tellUser)
            m_platform.messageBox(Translation::dc_font_impossible());
        if (!m_matchedFont.isEmpty())
            s.font_name = m_matchedFont;
    }
    bool found = false;
    for (int i = 0; i < PopupMenuFont->count() && !found; ++i) {
        if (PopupMenuFont->itemText(i) == s.font_name) {
            const QSignalBlocker quiet(PopupMenuFont);
            PopupMenuFont->setCurrentIndex(i);
            found = true;
        }
    }
    if (!found)
        showStampFontRow();
    // Checked once: a font the layer cannot use is not reported again while
    // it stays the font in force.
    m_checkedFont = s.font_name;
    repaintPreview();
}

void Window1::showStampFontRow()
{
    // font_name has no row (a font this system lacks, or a full name): the
    // menu shows the family the stamp is printed in, and font_name stays
    // until the user chooses.
    const StampSettings &s = settings();
    const QString family = FamilyOfFont(s.font_pdf, s.font_style);
    if (family.isEmpty())
        return;
    for (int i = 0; i < PopupMenuFont->count(); ++i) {
        if (PopupMenuFont->itemText(i) == family) {
            const QSignalBlocker quiet(PopupMenuFont);
            PopupMenuFont->setCurrentIndex(i);
            return;
        }
    }
}

void Window1::CB_all_pages_Action()
{
    const bool on = CB_all_pages->isChecked();
    settings().fl_all_pages = on;
    if (on) {
        CB_increment->setEnabled(true);
        CB_que_pages->setChecked(false);
        TextField1->setText(QString());
    } else {
        CB_increment->setEnabled(false);
        if (!CB_que_pages->isChecked())
            TextField1->setText(QStringLiteral("1"));
    }
}

void Window1::CB_que_pages_Action()
{
    if (CB_que_pages->isChecked()) {
        CB_all_pages->setChecked(false);
        if (TextField1->text().isEmpty())
            TextField1->setText(QStringLiteral("1"));
    } else if (!CB_all_pages->isChecked()) {
        TextField1->setText(QStringLiteral("1"));
    }
    TextField1->setEnabled(CB_que_pages->isChecked());
}

void Window1::CB_increment_Action()
{
    settings().fl_increment = CB_increment->isChecked();
}

void Window1::CB_add_Action()
{
    settings().fl_add = CB_add->isChecked();
    if (!settings().fl_add)
        m_platform.messageBox(Translation::dc_not_same_folder());
}

void Window1::CB_display_stampedPDF_Action()
{
    settings().fl_display_stampedPDF = CB_display_stampedPDF->isChecked();
}

void Window1::TextField2_TextChange()
{
    settings().name_template = TextField2->text();
}

void Window1::TextField6_TextChange()
{
    settings().name_suffix = TextField6->text();
}

void Window1::TextField7_TextChange()
{
    settings().sep_name = TextField7->text();
}

void Window1::DestinationButton_Action()
{
    do_choose_Folder();
}

void Window1::BevelButton1_Action()
{
    if (m_helpShower)
        m_helpShower(HelpWindow::NumberingOptions);
    else
        Options_Inc::showModal(this);
}

void Window1::BevelButton2_Action()
{
    if (m_helpShower)
        m_helpShower(HelpWindow::PageList);
    else
        Options_Pages::showModal(this);
}

void Window1::BevelButton3_Action()
{
    if (m_helpShower)
        m_helpShower(HelpWindow::FileNames);
    else
        Options_NameFiles::showModal(this);
}

void Window1::DataTF_TextChange(ControlSetField &member)
{
    if (member.index() == 0) {
        const QString text = member.text();
        // The last "-" or "." splits the number into its two members.
        const NumberForm form = numberFormOf(text);
        programValues().fl_sub_number = form.fl_sub_number;
        programValues().sep_sub_number = form.sep_sub_number;
        Label15->setText(text);
    }
    repaintPreview();
}

void Window1::DataTF_LostFocus(ControlSetField &)
{
}

void Window1::SizeTF_TextChange(ControlSetField &)
{
    repaintPreview();
}

void Window1::DisclosureTriangle1_Action()
{
    const bool open = DisclosureTriangle1->value();
    GroupBox2->setVisible(open);
    Label22->setVisible(!open);
    const int d = open ? GroupBox2->height() - 20 : 20 - GroupBox2->height();
    Canvas1->move(Canvas1->x(), Canvas1->y() + d);
    // Qt will not resize below the minimum height: when folding, lower the
    // minimum first.
    if (d < 0) {
        setContentMinimumHeight(contentMinimumHeight() + d);
        setContentHeight(contentHeight() + d);
    } else {
        setContentHeight(contentHeight() + d);
        setContentMinimumHeight(contentMinimumHeight() + d);
    }
    Canvas1->resize(Canvas1->width(), std::max(0, contentHeight() - Canvas1->y()));
}
