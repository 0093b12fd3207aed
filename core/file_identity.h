#pragma once

#include <QByteArray>
#include <QString>

#include <cerrno>
#include <cstdint>
#include <functional>
#include <optional>

namespace quillet {

// One file on the disk, whatever its name. Device and inode alone are not
// enough: a file system hands a freed inode number straight to the next new
// file. The birth time tells the two apart; where the file system keeps
// none, the last change of the content stands in for it, which a rename
// keeps too (it tells a reused number apart as finely as the file system's
// clock: a new file written within the same tick could pass for the old).
struct FileIdentity
{
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t bornSeconds = 0;
    std::uint32_t bornNanoseconds = 0;
    friend bool operator==(const FileIdentity &, const FileIdentity &) = default;

    // The same inode: enough only while a handle of the file is held open,
    // since then its number cannot go to another file.
    bool sameInode(const FileIdentity &other) const
    {
        return device == other.device && inode == other.inode;
    }
};

// What one look at a name found, links not followed. Everything about a
// name is decided from one look: a second one is a window in which another
// program may have put something else there.
struct EntryLook
{
    enum class Kind {
        Missing,    // nothing has the name
        File,       // a regular file
        Link,       // a symbolic link, whatever it points at
        Folder,
        Other,      // a FIFO, a socket, a device
        Unreadable, // the look failed (error says why)
    };
    Kind kind = Kind::Missing;
    FileIdentity identity; // of what was seen, unless Missing or Unreadable
    unsigned mode = 0;     // its st_mode
    int error = 0;         // Unreadable: the system's error number
};

// Whether a look asks for the birth time: tests drop it to see the
// identity a file system that keeps none gives.
enum class BirthTime { Asked, Dropped };

// `name` in the folder of handle `folder` (or AT_FDCWD).
EntryLook lookAt(int folder, const char *name, BirthTime birth = BirthTime::Asked);
EntryLook lookAt(const QString &path);

// The identity of an open file (any handle, O_PATH too); none when the
// system cannot tell.
std::optional<FileIdentity> identityOfOpenFile(int fd, BirthTime birth = BirthTime::Asked);

// Gives `from` the name `to` (each relative to its folder handle, or
// AT_FDCWD) only while nothing has that name: renameat2's RENAME_NOREPLACE,
// or a hard link and an unlink on a file system without it, or, with
// neither (a folder, on such a file system), a plain rename once the name is
// seen free, under the name's lock (NameLock) so that none of our programs
// takes it in between. 0, or the system's error number (EEXIST: the name is
// taken, or locked by another program).
int renameNoReplace(int fromFolder, const char *from, int toFolder, const char *to);

// How replaceFile ended.
struct Replacement
{
    int error = 0;         // 0, EEXIST (another entry has the name), or the system's
    bool replaced = false; // the file `known` was put out (false: the name was free)
    // `from` now holds another program's file that could not be given its
    // name back (it names it); `from` is no longer ours to remove.
    bool fromHoldsAnother = false;
    QString leftover; // what stays behind and where, for the message
};
// Gives `from` the name `to` (both in the folder of handle `folder`) in
// place of the regular file `known` that has it, or claims `to` when it is
// free (renameNoReplace), and in place of nothing else: EEXIST then, with
// whatever has the name left as it is. The older file is swapped out in one
// step (RENAME_EXCHANGE) and checked after the swap, so a file put there
// just before is given its name back; on a file system that cannot swap, it
// is checked again under the name's lock (NameLock), then renamed over: none
// of our programs puts a file there between the two calls, another program
// may (it is replaced). A name whose lock another program holds, or whose
// lock cannot be made, is not replaced (EEXIST). `beforeSwap` (tests) runs
// between the first check and the swap (or, without the swap, the lock),
// `afterSwap` (tests) right after the swap, while `from` holds the older file;
// without the swap, `beforeRename` (tests) runs under the lock between the
// last check and the rename, and `swapMissing` as soon as the swap is found
// missing: `from` still holds the new file, and does until the rename.
Replacement replaceFile(int folder, const char *from, const char *to, const FileIdentity &known,
                        const std::function<void()> &beforeSwap = {},
                        const std::function<void()> &afterSwap = {},
                        const std::function<void()> &beforeRename = {},
                        const std::function<void()> &swapMissing = {});

// Swaps the entries `a` and `b` of one folder in one step (RENAME_EXCHANGE):
// 0, or the system's error number (EINVAL: the file system cannot).
int exchangeNames(int folder, const char *a, const char *b);

// A hidden name for a temporary entry beside `name`, that says whose it is:
// ".NAME.quillet-temporary.RANDOM", the name cut at a character's boundary
// so that the whole stays a valid file name. Unpredictable, so that nobody
// can place anything under it ahead of us.
QByteArray temporaryNameFor(const QByteArray &name);

// How removeIfStill ended.
enum class Removal {
    Removed,    // the file was that identity and is gone
    Gone,       // nothing had the name any more
    NotThatFile, // another entry has the name now; it was left alone
    Failed,     // the system refused; the file stays
};
// Removes the file at `path` only while it is the file `identity`. The file
// is first moved aside under a hidden name, then checked there and deleted,
// so that a file another program puts at the name meanwhile is never
// deleted (it is given its name back). All under the name's lock: a name
// another program has locked keeps its file (Failed). `beforeMoveAside`, for tests, is
// called once the file at the name has been held and checked, just before
// it is moved aside.
Removal removeIfStill(const QString &path, const FileIdentity &identity,
                      const std::function<void()> &beforeMoveAside = {});

// For tests: makes the calls above behave as on a file system that lacks
// some of the system's ways, so that the fallbacks run: the call of a
// missing way fails with the answer given here, as such a file system's
// would, and what follows is decided from that answer. Process-wide; reset
// with the default value.
struct FileSystemWays
{
    bool exclusiveRename = true; // RENAME_NOREPLACE
    bool exchange = true;        // RENAME_EXCHANGE
    bool hardLinks = true;
    // What the call of a missing way answers.
    int exclusiveRenameAnswer = EINVAL; // or ENOSYS (an older kernel)
    int exchangeAnswer = EINVAL;        // or ENOSYS
    int hardLinksAnswer = EPERM;        // or ENOTSUP, ENOSYS
};
void simulateFileSystemWays(const FileSystemWays &ways);

} // namespace quillet
