/*
 * Keeps the run's single ProgramValues in a function-local static; resetting overwrites it with
 * defaults.
 */
#include "core/stamp_settings.h"

namespace quillet {

ProgramValues &programValues()
{
    static ProgramValues values;
    return values;
}

void resetProgramValues()
{
    programValues() = ProgramValues();
}

} // namespace quillet
