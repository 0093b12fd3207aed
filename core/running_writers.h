#pragma once

#include "core/atomic_file.h"

#include <ctime>
#include <optional>

// The files that the product's processes still running have committed,
// known to each other through a folder of the user's own
// ($XDG_RUNTIME_DIR/quillet, else /tmp/quillet-<uid>): each process holds a
// lock on a file of its own there for as long as it runs, and lists in it
// the identity of every file it commits. A file that another Quillet wrote
// while this one runs, or that one still running wrote at any time, may be
// work in progress; one whose writer ended before this one began, or never
// wrote again after that, is an earlier run's file.
//
// Nothing here fails the caller: without a usable folder (another user's,
// a link, no space) a process is simply not known to the others.
namespace quillet::writers {

// Registers this process; called once from setUpProcess.
void registerThisProcess();
// Lists a file this process has just committed.
void noteCommitted(const FileIdentity &identity);
// True when another process of the product has listed the file and it is
// still running, or it listed something at or after `since` (this
// process's start; none: only running ones count).
bool writtenByAnotherProcess(const FileIdentity &identity, const std::optional<std::timespec> &since);

} // namespace quillet::writers
