#pragma once

#include "engine/stamp_run_state.h"

namespace quillet {

// The finishing of a stamped file that has just been written (run.changes
// holds it): the pieces or the range name, opening with the default
// application, then the next number (when the number field is not empty),
// the result text and the list line in `result`.
// Returns Stamped when all of it was done; otherwise the user has been told
// (or cancelled), run.changes holds what must be undone and what stays, and
// `result` may hold changes for the window that must not be shown.
StampRunResult::Outcome finishStampedFile(StampRun &run, const StampRunInput &in,
                                          const StampRunCalls &calls, Platform &platform,
                                          StampRunResult &result);

} // namespace quillet
