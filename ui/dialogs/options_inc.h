#pragma once

#include "ui/dialogs/ok_only_dialog.h"

#include <array>

class QLabel;
class QPushButton;
class QRadioButton;

// The numbering-options dialog: three radio buttons for inc_option (how a
// two-member document number advances after a file), each with an example
// of its result. A choice is stored at once; OK only closes.
class Options_Inc : public OkOnlyDialog
{
    Q_OBJECT

public:
    explicit Options_Inc(QWidget *parent = nullptr);

    // Builds the one dialog from the current inc_option, shows it modally and
    // destroys it once OK closed it.
    static void showModal(QWidget *parent = nullptr);
    // The dialog while it is shown, else nullptr.
    static Options_Inc *current();

    QRadioButton *inc_RButton(int index) const;

    void Layout();
    void _CreateControls0();
    // Selects the member when its index equals inc_option, clears it
    // otherwise; a value other than 0, 1 or 2 leaves all three clear.
    void inc_RButton_Open(int index);
    void Event_Open();
    // Stores the chosen member's index in inc_option.
    void inc_RButton_Action(int index);

private:
    std::array<QRadioButton *, 3> m_inc_RButton{};
    QLabel *m_Label6 = nullptr;

    static QPointer<Options_Inc> s_current;
};
