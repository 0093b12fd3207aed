#pragma once

#include "engine/stamp_run_state.h"
#include "engine/placing.h"

#include <QString>

namespace quillet {

class Platform;

// True when `path` names no file because its name came from bytes that are
// not valid in the system's encoding: it does not exist, and it holds the
// replacement character or does not survive encoding and decoding.
bool hasUnreadableName(const QString &path);

// Stamps one source file (sourcePath empty: the item carried no file) with
// the settings and the window's fields of `input`, then finishes it: pieces
// or range name, opening with the default application, and the changes for
// the window (next number, result text, list line).
//
// Failure contract: a run that is not Stamped leaves nothing new in the
// destination (files it had written are removed again; a file of the same
// name that was there before is only replaced by a complete stamped copy,
// which then stays even when the finishing fails, and the user is told; so
// does the stamped file when only its pieces folder or its range name could
// not be made, under its first name), does not move the number and changes
// neither the result text nor the list of pieces (the result carries none of
// them). Every failure has been told to the user (by the library's error
// dialog, the entry checks, or a message of the run), except NotPdf, which
// is silent, and Cancelled, which the user chose. A run one of whose files
// another program removed or replaced before it ended has failed too.
// Never throws.
//
// `written` is the session's record of the files this program wrote, and
// which drop or list run wrote each (the caller starts each run): what this
// run wrote earlier is never replaced (the output takes a free name, and
// says so), and the files this one writes are added to it.
StampRunResult do_Number_pdf_file(const QString &sourcePath, const StampRunInput &input,
                                  const StampRunCalls &calls, Platform &platform, WrittenFiles &written);

// The stamp drawing's fields of a run: the settings, the seven texts, their
// sizes as numbers and the preview's widest-line index.
StampFields stampFields(const StampRunInput &input);

} // namespace quillet
