#pragma once

#include "core/file_moves.h"
#include "core/file_moves.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace quillet {

// What one file's run has changed in the destination, recorded as each
// change happens, and what becomes of it when the run ends: on failure the
// run's own files and folders go again, newest first; on success they are
// what the run wrote. Paths are taken as given and kept absolute; each
// entry keeps the identity it had when the run made it, and a file or folder
// is removed only while it is still that one, so that what another program
// has put at the name since is never removed.
//
// A file the run holds a handle on (the one its write kept) is known through
// it: the identity the handle shows now, not the one recorded at the write.
// Some file systems (FUSE exFAT and FAT) give a file a new inode number when
// it leaves the kernel's cache; a file held open stays in it and keeps its
// number, so a good run is never taken for one that lost a file. The record
// holds handles on at most a quarter of the open-files limit (a run of a
// thousand pieces must not meet it); a file beyond that is known by its
// recorded identity.
//
// Two kinds of file stay after a failure: a stamped copy that replaced an
// older file of the same name (the older file is gone, so the copy is all
// the user has of it), under whatever name it has by then; and a file the
// run asked to keep (keepOnFailure). Nothing the record does not hold is
// ever removed.
class DestinationChanges
{
public:
    // A file the run created under a name that was free. Without an
    // identity it is never removed. `handle`, when given and valid, is a
    // handle on that very file, held as long as the record.
    void madeFile(const QString &path, const std::optional<FileIdentity> &identity,
                  std::shared_ptr<const FileHandle> handle = {});
    // A complete file of the run took the place of an older file of the
    // same name.
    void replacedOlderFile(const QString &path, const std::optional<FileIdentity> &identity,
                           std::shared_ptr<const FileHandle> handle = {});
    // Whether the record may hold one more handle (the caller then keeps
    // one from the write; otherwise none is opened at all).
    bool roomForHandle() const;
    // For tests: every identity a check reads of a name or a handle passes
    // through `renumber`, as a file system that renumbers files shows them.
    void seeIdentitiesThrough(std::function<FileIdentity(const FileIdentity &)> renumber)
    {
        m_renumber = std::move(renumber);
    }
    // The run gave its entry `from` the name `to`, in place of an older file
    // of that name when `replacedOlder`; it keeps its identity. A rename of
    // an entry the record does not hold changes nothing in it.
    void renamed(const QString &from, const QString &to, bool replacedOlder = false);
    // A folder the run created.
    void madeFolder(const QString &path, const std::optional<FileIdentity> &identity);
    // The run's file at `path` stays whole under this name even when the run
    // fails (the user is told so). False, and nothing kept, when the record
    // holds no file there or the file is gone.
    bool keepOnFailure(const QString &path);

    // What a failed run leaves in the destination.
    struct Left
    {
        // Every file that stays, in the order it was made.
        QStringList files;
        // Those that stay only because they replaced an older file, with no
        // keepOnFailure: the user has yet to hear of them.
        QStringList replacingCopies;
    };
    // The run failed: removes its files, then folders that are empty, newest
    // first, but for the two kinds that stay. Removals that fail are not
    // retried; a folder another program has put something in stays, and so
    // does anything that is no longer the entry the run made. Empties the
    // record.
    // `ways`: the file system's (tests pass fewer).
    Left undo(const FileSystemWays &ways = {});

    // The files of the record that are no longer there as the run left
    // them (another program removed or replaced them), in the order they
    // were made. The record stays as it is.
    QStringList lost() const;

    // The run succeeded: returns the files that are there, still as the run
    // left them, in the order they were made; `gone`, when given, receives
    // those that are not (another program removed or replaced them).
    // Empties the record.
    QStringList commit(QStringList *gone = nullptr);

private:
    enum class Kind { NewFile, ReplacingFile, Folder };
    struct Entry
    {
        QString path;
        Kind kind = Kind::NewFile;
        std::optional<FileIdentity> identity;
        bool keep = false;
        std::shared_ptr<const FileHandle> handle;
    };
    Entry *find(const QString &path);
    void add(const QString &path, Kind kind, const std::optional<FileIdentity> &identity,
             std::shared_ptr<const FileHandle> handle = {});
    // The entry's identity as the system shows it now: through its handle
    // when the record holds one, else the one recorded.
    std::optional<FileIdentity> identityNow(const Entry &entry) const;
    // Whether the entry is still at its path as the run left it.
    bool stillThere(const Entry &entry) const;

    std::vector<Entry> m_entries;
    std::size_t m_handles = 0;
    std::function<FileIdentity(const FileIdentity &)> m_renumber;
};

} // namespace quillet
