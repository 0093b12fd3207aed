/*
 * Builds the page-numbering help: a fixed 598 x 306 window with a three-column table of plain
 * labels, with options at x 20, examples at 175 and stamped results at 355, plus a wrapping note
 * and an OK button. The table is a static array of cells, each giving a label name, its rectangle,
 * the Translation function for its text and whether it is a heading. Only one instance is shown at
 * a time, through showShared and s_current.
 */
#include "ui/dialogs/options_pages.h"

#include "core/translation.h"

#include <QLabel>

using namespace quillet;

QPointer<Options_Pages> Options_Pages::s_current;

Options_Pages::Options_Pages(QWidget *parent)
    : OkOnlyDialog(parent)
{
    Layout();
    _CreateControls0();
}

void Options_Pages::showModal(QWidget *parent)
{
    showShared(s_current, parent);
}

Options_Pages *Options_Pages::current()
{
    return s_current;
}

void Options_Pages::Layout()
{
    setObjectName(QStringLiteral("Options_Pages"));
    setWindowTitle(Translation::dc_options_Num_Pages());
    setFixedSize(598, 306);
}

void Options_Pages::_CreateControls0()
{
    struct Cell
    {
        const char *name;
        int x, y, w, h;
        QString (*text)(const QString &);
        bool heading;
    };
    // Rows step down by 32, from 52 to 180. The row at 148 has no cell in the options column, and
    // the result column widens where its texts are longer.
    static const Cell cells[] = {
        {"Label1", 20, 20, 102, 20, &Translation::dc_options_2P, true},
        {"Label2", 175, 20, 116, 20, &Translation::dc_examples_2P, true},
        {"Label3", 355, 20, 144, 20, &Translation::dc_page_stamped_2P, true},
        {"Label4", 20, 52, 100, 20, &Translation::dc_option1, false},
        {"Label5", 175, 52, 100, 20, &Translation::dc_example1, false},
        {"Label6", 355, 52, 100, 20, &Translation::dc_result1, false},
        {"Label7", 20, 84, 100, 20, &Translation::dc_option2, false},
        {"Label8", 175, 84, 100, 20, &Translation::dc_example2, false},
        {"Label9", 355, 84, 144, 20, &Translation::dc_result2, false},
        {"Label10", 20, 116, 100, 20, &Translation::dc_option3, false},
        {"Label11", 175, 116, 100, 20, &Translation::dc_example3, false},
        {"Label12", 355, 116, 144, 20, &Translation::dc_result3, false},
        {"Label13", 175, 148, 100, 20, &Translation::dc_example4, false},
        {"Label14", 355, 148, 144, 20, &Translation::dc_result4, false},
        {"Label15", 20, 180, 100, 20, &Translation::dc_option5, false},
        {"Label16", 175, 180, 127, 20, &Translation::dc_example5, false},
        {"Label17", 355, 180, 223, 20, &Translation::dc_result5, false},
    };
    for (const Cell &cell : cells) {
        QLabel *label = addLabel(cell.name, QRect(cell.x, cell.y, cell.w, cell.h), cell.text(QString()));
        if (cell.heading) {
            // Headings copy the label's own font and add bold and underline, so size and family
            // still follow the dialog.
            QFont font = label->font();
            font.setBold(true);
            font.setUnderline(true);
            label->setFont(font);
        }
    }

    addOkButton(263, 266);
    // The note fills the gap from 212 to 248, between the last row (ending at 200) and the OK
    // button at 266.
    addNote("Label18", QRect(74, 212, 425, 36), Translation::dc_option6());
}
