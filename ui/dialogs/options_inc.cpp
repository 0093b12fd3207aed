/*
 * Builds the inc_option dialog. It has three radio buttons, each preset from
 * programValues().StampSettings.inc_option and writing its own index back as soon as it becomes
 * checked, beside labels that show the result of each choice. The order of construction matters:
 * Layout sizes the window, _CreateControls0 creates the buttons and Label6, and Event_Open fills
 * Label6 only once it exists. At most one instance is tracked, through s_current and showShared.
 */
#include "ui/dialogs/options_inc.h"

#include "core/stamp_settings.h"
#include "core/translation.h"

#include <QLabel>
#include <QRadioButton>

using namespace quillet;

// QPointer clears itself when the stack dialog in showShared is destroyed, so current() gives
// nullptr once OK has closed it.
QPointer<Options_Inc> Options_Inc::s_current;

Options_Inc::Options_Inc(QWidget *parent)
    : OkOnlyDialog(parent)
{
    Layout();
    _CreateControls0();
    Event_Open();
}

void Options_Inc::showModal(QWidget *parent)
{
    showShared(s_current, parent);
}

Options_Inc *Options_Inc::current()
{
    return s_current;
}

QRadioButton *Options_Inc::inc_RButton(int index) const
{
    // An out-of-range index gives nullptr rather than reading past the array, and inc_RButton_Open
    // relies on this.
    if (index < 0 || index >= int(m_inc_RButton.size()))
        return nullptr;
    return m_inc_RButton[std::size_t(index)];
}

void Options_Inc::Layout()
{
    setObjectName(QStringLiteral("Options_Inc"));
    setWindowTitle(Translation::dc_inc_Options());
    setFixedSize(560, 372);
}

void Options_Inc::_CreateControls0()
{
    addLabel("Label1", QRect(20, 20, 520, 20), Translation::dc_inc_options_text1());
    addLabel("Label2", QRect(20, 45, 520, 20), Translation::dc_inc_options_text2());
    addLabel("Label3", QRect(30, 77, 100, 20), Translation::dc_increment_2P());

    const QString captions[3] = {Translation::dc_always_first_member(),
                                 Translation::dc_automatic(),
                                 Translation::dc_always_second_member()};
    // Button i sits at y = 109 + 32 * i, that is 109, 141 and 173, level with Label5, Label6 and
    // Label7 in the result column.
    for (int i = 0; i < 3; ++i) {
        // Siblings in one parent: Qt makes them one exclusive group.
        auto *button = new QRadioButton(captions[i], this);
        button->setObjectName(QStringLiteral("inc_RButton_%1").arg(i));
        button->setProperty("index", i);
        button->setGeometry(30, 109 + 32 * i, 221, 20);
        m_inc_RButton[std::size_t(i)] = button;
        inc_RButton_Open(i);
        // Bound after the Open handler, so that building the dialog stores
        // nothing.
        connect(button, &QRadioButton::toggled, this, [this, i](bool checked) {
            // toggled fires both for the button losing the check and for the one gaining it; only
            // the one gaining it stores its index.
            if (checked)
                inc_RButton_Action(i);
        });
    }

    addLabel("Label4", QRect(288, 77, 100, 20), Translation::dc_result_2P());
    addLabel("Label5", QRect(288, 109, 252, 20), QStringLiteral("B-1 -> C-1  -  6.c -> 7.a"));
    m_Label6 = addLabel("Label6", QRect(288, 141, 136, 20), QString());
    addLabel("Label7", QRect(288, 173, 252, 20), Translation::dc_explain_result3());

    addOkButton(236, 332);

    addLabel("Label8", QRect(30, 215, 510, 20), Translation::dc_explain_auto1());
    addNote("Label9", QRect(30, 239, 510, 76), Translation::dc_explain_auto2());
}

void Options_Inc::inc_RButton_Open(int index)
{
    QRadioButton *button = inc_RButton(index);
    if (!button)
        return;
    // With one member checked, auto-exclusivity would refuse to clear it.
    button->setAutoExclusive(false);
    button->setChecked(programValues().StampSettings.inc_option == index);
    button->setAutoExclusive(true);
}

void Options_Inc::Event_Open()
{
    // Guarded, so a call made before _CreateControls0 has created Label6 does nothing.
    if (m_Label6)
        m_Label6->setText(Translation::dc_automatic() + QStringLiteral("*"));
}

void Options_Inc::inc_RButton_Action(int index)
{
    // The index follows the order of the captions: 0 is always first member, 1 is automatic, 2 is
    // always second member.
    programValues().StampSettings.inc_option = index;
}
