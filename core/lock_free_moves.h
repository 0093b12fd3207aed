#pragma once

#include "core/file_identity.h"
#include "core/interrupted_writes.h"

#include <QByteArray>

#include <cerrno>
#include <functional>
#include <optional>

namespace quillet {

// The moves that need no lock: what core/file_moves and core/name_lock
// both build on (the name's lock itself moves a stale lock aside this way).

// The ways a file system has of giving a name only while it is free, and of
// swapping two names in one step. The program uses all that the system has;
// tests pass one that lacks some: the call of a missing way then answers as
// such a file system's does, and what follows is decided from that answer.
struct FileSystemWays
{
    bool exclusiveRename = true; // RENAME_NOREPLACE
    bool exchange = true;        // RENAME_EXCHANGE
    bool hardLinks = true;
    int exclusiveRenameAnswer = EINVAL; // or ENOSYS (an older kernel)
    int exchangeAnswer = EINVAL;        // or ENOSYS
    int hardLinksAnswer = EPERM;        // or ENOTSUP, ENOSYS
};

// For tests only: called at the moments of a move where another program may
// act (or a signal may come).
struct MoveHooks
{
    std::function<void()> checked;     // what is at the names was checked; the move comes next
    std::function<void()> swapped;     // the swap is done; what came out is checked next
    std::function<void()> swapMissing; // the file system cannot swap: the lock is taken next
    std::function<void()> underLock;   // without the swap: checked again under the lock, renamed next
    std::function<void()> linked;      // a claim by hard link: linked, the old name's unlink comes next
    // Before the swap that gives a file not decided on its name back: a
    // nonzero answer fails that swap with this error.
    std::function<int()> swapBack;
};

// A hidden name for a temporary entry beside `name`, that says whose it is:
// ".NAME.quillet-temporary.RANDOM", the name cut at a character's boundary
// so that the whole stays a valid file name. Unpredictable, so that nobody
// can place anything under it ahead of us.
QByteArray temporaryNameFor(const QByteArray &name);

// Gives `from` the name `to` (each relative to its folder handle, or
// AT_FDCWD) only while nothing has that name, by the ways that need no
// lock: RENAME_NOREPLACE, or a hard link and an unlink (of `from`, while it
// is still the file linked). None when the file system has neither (a
// folder, on such a file system): the caller decides; otherwise 0 or the
// system's error (EEXIST: taken).
std::optional<int> claimByExclusiveWays(int fromFolder, const char *from, int toFolder, const char *to,
                                        const FileSystemWays &ways, const MoveHooks &hooks = {});

// The same, and with neither way a plain rename once the name is seen free:
// a window of two calls, for names no other program of ours uses (hidden
// ones), or whose lock the caller holds.
int claimWithoutLock(int fromFolder, const char *from, int toFolder, const char *to, const FileSystemWays &ways,
                     const MoveHooks &hooks = {});

// A handle that keeps the inode number of what has `name` from going to
// another file while it is held, and what it is.
struct Pin
{
    FileHandle handle;
    std::optional<FileIdentity> identity;
    int error = 0;

    Pin(int folder, const char *name);
    // `name` holds the pinned file.
    bool at(int folder, const char *name) const;
};

// Moves the entry `name` of the folder of handle `folder` to the hidden
// name `aside` (temporaryNameFor) only while it is the file `is`: pinned,
// checked, moved without a lock, and checked again there. 0 when it is
// aside; ENOENT when nothing had the name; EEXIST when something else had
// it (left there, or given its name back where it was moved, else left
// under `aside`); or the system's error. `note`, when given, is the signal's
// note of `aside`, told what it may hold before each call.
int moveAside(int folder, const char *name, const char *aside, const FileIdentity &is,
              const FileSystemWays &ways = {}, NotedTemporary *note = nullptr, const MoveHooks &hooks = {});

} // namespace quillet
