#pragma once

#include "core/file_identity.h"
#include "core/interrupted_writes.h"
#include "core/lock_free_moves.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace quillet {

// How a name changes hands in a folder that other programs write too.
//
// Every call here answers in one way: 0 when done, or the system's error
// number, of which two have a meaning of their own:
//   EEXIST  the name holds something that was not decided on; it is left as
//           it is (or was given its name back);
//   ENOENT  the entry to move is gone.
// Nothing here replaces a file that was not decided on: what is at a name is
// pinned (a handle keeps its inode number from going to another file),
// checked, moved, and checked again where it went; a file that was not the
// one decided on gets its name back.

// Gives `from` the name `to` (each relative to its folder handle, or
// AT_FDCWD) only while nothing has that name: RENAME_NOREPLACE, or a hard
// link and an unlink (of `from`, while it is still the file linked) on a
// file system without it, or, with neither (a folder, on such a file
// system), a plain rename once the name is seen free, under the name's lock
// (NameLock) so that none of our programs takes it in between. EEXIST: the
// name is taken, or locked by another program.
int claimName(int fromFolder, const char *from, int toFolder, const char *to,
              const FileSystemWays &ways = {}, const MoveHooks &hooks = {});

// How a move ended.
struct Move
{
    int error = 0;         // as above
    bool replaced = false; // the file `replacing` was put out (false: the name was free)
    // What stays behind, for the message: the older file that could not be
    // removed, from its hidden name.
    QString leftover;
    // Set when the move is done (error 0), but the file that came out of
    // the name was another program's, put there just before, and the swap
    // that was to give it its name back failed: that file's name in the
    // folder now, a visible " (k)" name of its own where one was free, or
    // else `from` (displacedHidden), which is no longer ours to remove.
    QByteArray displaced;
    bool displacedHidden = false;
};

// The one move that checks: gives the entry `from` the name `to`, both in
// the folder of handle `folder`.
// - `fromIs`, when given, is what `from` must be; it is checked before the
//   move and, where it went, after it: a file another program put at `from`
//   meanwhile gets its name back (EEXIST, or ENOENT when `from` is gone).
// - `replacing` none: `to` is claimed only while it is free (claimName).
// - `replacing` given: `to` must hold that regular file, and nothing else
//   is replaced (EEXIST). It is swapped out in one step (RENAME_EXCHANGE)
//   and checked after the swap, so a file put there just before gets its
//   name back; a free name is claimed. On a file system that cannot swap it
//   is checked again under the name's lock (NameLock), then renamed over:
//   none of our programs puts a file there between the two calls, another
//   program may (it is replaced). A name another program has locked, or
//   whose lock cannot be made, is not replaced (EEXIST). A swap after which
//   the file that came out is not the one decided on, and which cannot be
//   undone, still counts as done: see Move::displaced.
// - `hidden`, when given, is the signal's note of whichever of `from` and
//   `to` is a hidden name: before each call it is told what that name may
//   hold (ours being `fromIs` when `to` is the hidden one), so that a signal
//   leaves no file of ours there and removes nothing of another's.
Move moveChecked(int folder, const char *from, const char *to, const std::optional<FileIdentity> &fromIs,
                 const std::optional<FileIdentity> &replacing, const FileSystemWays &ways = {},
                 NotedTemporary *hidden = nullptr, const MoveHooks &hooks = {});

// For the user, when Move::displaced is set: ours is at `path`, and the file
// another program had just put there is now at `displacedPath` (under a
// hidden name when `hidden`).
QString displacedText(const QString &path, const QString &displacedPath, bool hidden);

// Removes the file at `path` only while it is the file `identity`: moved
// aside under a hidden name (moveAside), checked there and deleted, all
// under the name's lock. 0 (removed), ENOENT (nothing had the name), EEXIST
// (another entry has it; left alone), or the system's refusal (the file
// stays, also when another program has locked the name). `hooks.checked`
// runs once the file at the name was checked, before it is moved aside.
int removeIfStill(const QString &path, const FileIdentity &identity, const FileSystemWays &ways = {},
                  const MoveHooks &hooks = {});

} // namespace quillet
