#pragma once

#include "engine/stamp_run_state.h"

#include <QDateTime>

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

// The pieces folder's name: "Pieces " (localised), the numbers joined by
// "-", "_" and the date parts without leading zeros.
QString piecesFolderName(const QStringList &numbers, const QDateTime &created);

// True when the pieces folder, with the longest date its name can hold,
// and every piece can be named with their numbers whole.
bool piecesNamesFit(const QStringList &numbers);

// The range name of a one-member number: the output name with " to N"
// (localised "to") put before the first occurrence of sep_name, or before
// the extension when the name holds no sep_name. Made safe as a file name.
QString rangeName(const QString &outputName, const QString &sepName, const QString &lastNumber);

} // namespace quillet
