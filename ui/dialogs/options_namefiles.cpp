/*
 * Builds the file-name help window: a fixed 570 x 298 frame with four wrapping notes stacked in a
 * 530-wide column and an OK button, shown once at a time through showShared and s_current. Each
 * note's text comes from a Translation function called with an empty argument.
 */
#include "ui/dialogs/options_namefiles.h"

#include "core/translation.h"

#include <QRect>

using namespace quillet;

QPointer<Options_NameFiles> Options_NameFiles::s_current;

Options_NameFiles::Options_NameFiles(QWidget *parent)
    : OkOnlyDialog(parent)
{
    Layout();
    _CreateControls0();
}

void Options_NameFiles::showModal(QWidget *parent)
{
    showShared(s_current, parent);
}

Options_NameFiles *Options_NameFiles::current()
{
    return s_current;
}

void Options_NameFiles::Layout()
{
    setObjectName(QStringLiteral("Options_NameFiles"));
    setWindowTitle(Translation::dc_file_name0());
    setFixedSize(570, 298);
}

void Options_NameFiles::_CreateControls0()
{
    addOkButton(245, 258);

    struct Text
    {
        const char *name;
        int y, h;
        QString (*text)(const QString &);
    };
    // Each note starts 4 below the end of the one above it: 20 + 38 = 58 leads to 62, 62 + 72 =
    // 134 leads to 138, and 138 + 38 = 176 leads to 180.
    static const Text texts[] = {
        {"Label1", 20, 38, &Translation::dc_file_name1},
        {"Label2", 62, 72, &Translation::dc_file_name2},
        {"Label3", 138, 38, &Translation::dc_file_name3},
        {"Label4", 180, 58, &Translation::dc_file_name4},
    };
    for (const Text &t : texts)
        addNote(t.name, QRect(20, t.y, 530, t.h), t.text(QString()));
}
