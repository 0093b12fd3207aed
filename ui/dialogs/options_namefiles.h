#pragma once

#include "ui/dialogs/ok_only_dialog.h"

// The file-name help: how the names of the stamped files are made from the
// user's pattern ("#x" the number, "#f" the source name) or after the source.
// Shows fixed texts and changes nothing.
class Options_NameFiles : public OkOnlyDialog
{
    Q_OBJECT

public:
    explicit Options_NameFiles(QWidget *parent = nullptr);

    // Builds the one window, shows it modally and destroys it once OK closed
    // it.
    static void showModal(QWidget *parent = nullptr);
    // The window while it is shown, else nullptr.
    static Options_NameFiles *current();

    void Layout();
    void _CreateControls0();

private:
    static QPointer<Options_NameFiles> s_current;
};
