#pragma once

#include "ui/dialogs/ok_only_dialog.h"

// The page-list help: a table of the page-list forms with an example of each
// and the pages it stamps, and a note on the "#d" split marker. Shows fixed
// texts and changes nothing.
class Options_Pages : public OkOnlyDialog
{
    Q_OBJECT

public:
    explicit Options_Pages(QWidget *parent = nullptr);

    // Builds the one window, shows it modally and destroys it once OK closed
    // it.
    static void showModal(QWidget *parent = nullptr);
    // The window while it is shown, else nullptr.
    static Options_Pages *current();

    void Layout();
    void _CreateControls0();

private:
    static QPointer<Options_Pages> s_current;
};
