// The refresh methods: they bring the controls in line with the stamp
// settings (updateTF, updateUI) and read the distance field (updateDelta_Y).

#include "ui/main_window/window1.h"

#include "core/stamp_settings.h"
#include "core/translation.h"
#include "ui/canvas.h"
#include "ui/segmented_control.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QLabel>
#include <QLocale>
#include <QSignalBlocker>

#include <algorithm>
#include <cmath>

using namespace quillet;

namespace {

// Farther than any page edge: a larger distance typed or loaded is taken as
// this one, so the integer conversion can never overflow.
constexpr double kMaxDistance = 100000.0;

// delta_Y from the distance field's text and its unit row: the number's
// integer part, converted from centimetres when row 1 ("cm") is shown.
std::int64_t distanceFromField(double typed, int unitRow)
{
    const double value = std::clamp(typed, -kMaxDistance, kMaxDistance);
    double points = std::trunc(value);
    if (unitRow == 1)
        points = std::trunc(points / 2.54 * 72.0);
    return std::int64_t(std::clamp(points, -kMaxDistance, kMaxDistance));
}

QString angleText(double angle)
{
    QLocale locale;
    locale.setNumberOptions(QLocale::OmitGroupSeparator);
    return locale.toString(angle, 'g', QLocale::FloatingPointShortest);
}

} // namespace

void Window1::updateTF()
{
    StampSettings &s = programValues().StampSettings;
    const bool kind1 = s.stamp_kind == 1;
    for (int i : {5, 6}) {
        DataTF(i)->setVisible(kind1);
        SizeTF(i)->setVisible(kind1);
    }
    if (kind1) {
        DataTF(3)->setPlaceholderText(QStringLiteral("42 Bd du Palais"));
        DataTF(4)->setPlaceholderText(QStringLiteral("75000 PARIS"));
        Label11->setText(Translation::dc_circle());
        CB_gd_rond->setText(Translation::dc_with_frame());
        CB_gd_rond->setChecked(s.fl_frame);
        CB_cadre_tr->setVisible(true);
        CB_cadre_tr->setChecked(s.fl_cadre_tr);
    } else {
        DataTF(3)->setPlaceholderText(Translation::dc_Piece_spc() + QStringLiteral("n°"));
        DataTF(4)->setPlaceholderText(QStringLiteral("Page #i/#n"));
        // Settled before the check box is written: its handler stores into
        // the field of the kind in force.
        s.stamp_kind = 2;
        Label11->setText(Translation::dc_circles());
        CB_gd_rond->setText(QStringLiteral("transparent"));
        CB_gd_rond->setChecked(s.fl_gd_rond);
        CB_cadre_tr->setVisible(false);
    }

    // The field shows the distance in the unit beside it. Points written
    // under "cm" would be read back as centimetres and multiplied, so with
    // "cm" the text stays when it still gives delta_Y, and otherwise the unit
    // goes back to "pixels" to show the points.
    const QString points = QString::number(s.delta_Y);
    if (PopupMenu1->currentIndex() == 1) {
        if (distanceFromField(readNumber(TextField3->text()), 1) != s.delta_Y) {
            const QSignalBlocker quiet(PopupMenu1);
            PopupMenu1->setCurrentIndex(0);
            TextField3->setText(points);
        }
    } else {
        TextField3->setText(points);
    }
    TextField4->setText(angleText(s.stamp_angle));

    Canvas1->refresh();
    Canvas2->refresh();
    Canvas3->refresh();
}

void Window1::updateUI()
{
    StampSettings &s = programValues().StampSettings;
    CB_petit_rond->setChecked(s.fl_petit_rond);
    CB_add->setChecked(s.fl_add);
    updateTF();
    if (!s.dest_folder.isEmpty()) {
        const QString name = QFileInfo(s.dest_folder).fileName();
        Dest_Label->setText(name.isEmpty() ? s.dest_folder : name);
    } else {
        Dest_Label->setText(Translation::dc_select_folder());
    }
    TextField2->setText(s.name_template);
    CB_all_pages->setChecked(s.fl_all_pages);
    CB_increment->setChecked(s.fl_increment);
    // Loaded stamp data may turn the display off: the box must not go on
    // promising it.
    CB_display_stampedPDF->setChecked(s.fl_display_stampedPDF);

    if (s.color_index < 0)
        s.color_index = 0;
    if (s.color_index > SegmentedControl1->segmentCount() - 1)
        s.color_index = 0;
    SegmentedControl1->setSelectedSegment(int(s.color_index));

    if (s.pos_H < -2)
        s.pos_H = 0;
    if (s.pos_H + 2 > SegmentedControl2->segmentCount() - 1)
        s.pos_H = 0;
    SegmentedControl2->setSelectedSegment(int(s.pos_H + 2));

    if (s.pos_V < 0)
        s.pos_V = 0;
    if (s.pos_V > SegmentedControl3->segmentCount() - 1)
        s.pos_V = 0;
    SegmentedControl3->setSelectedSegment(int(s.pos_V));

    // Once the font menu is filled, a font_name brought by a stamp-data file
    // gets its PDF font too.
    if (PopupMenuFont->count() > 0)
        syncFontToSettings(true);
}

void Window1::updateDelta_Y()
{
    programValues().StampSettings.delta_Y =
        distanceFromField(readNumber(TextField3->text()), PopupMenu1->currentIndex());
    Canvas1->refresh();
}
