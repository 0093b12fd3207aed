#pragma once

#include "pdf/my_dynapdf.h"

#include <cstdint>

namespace quillet {

// The document of one stamping run: the program's document, which also
// remembers whether the user cancelled in the library's error dialog (that
// stops the file) and how many error or warning dialogs were raised (so the
// run adds no second message of its own for the same failure). After a
// cancel, later errors are answered -1 without a dialog.
class RunPdf final : public MyDynaPDFMBS
{
public:
    explicit RunPdf(Platform &platform);

    int Event_Error(int code, const QString &message, int type) override;

    bool cancelled = false;
    int errorCount = 0;
};

// Sets up a new, empty document before anything is imported into it: the
// producer and creator entries, visible coordinates and the import flags.
void init_pdf(DynaPDFMBS &pdf);

// The creator entry of every stamped file.
QString creditLine();

} // namespace quillet
