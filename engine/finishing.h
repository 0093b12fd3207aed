#pragma once

#include "engine/stamping_run.h"

#include <QDateTime>

namespace quillet {

// The finishing of a stamped file that has just been written (run.written
// holds it): the pieces or the range name, opening with the default
// application, then the next number, the result text and the list line in
// run's next_number, result_text and list_line.
// Returns Stamped when all of it was done; otherwise the user has been told
// (or cancelled), and run.written / run.createdFolders still list what must
// be removed: the number, the result text and the list stay as they were.
StampRunResult::Outcome finishStampedFile(StampRun &run, const StampRunInput &in,
                                          const StampRunCalls &calls, Platform &platform);

// The pieces folder's name: "Pieces " (localised), the numbers joined by
// "-", "_" and the date parts without leading zeros.
QString piecesFolderName(const QStringList &numbers, const QDateTime &created);

} // namespace quillet
