#pragma once

#include "core/file_moves.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

namespace quillet {

// What one file's run has changed in the destination, recorded as each
// change happens. On failure the run's own files and folders go again,
// newest first; on success they are what the run wrote. Each entry keeps the
// identity it had when the run made it, and is removed only while it is
// still that one: what another program has put at the name since is never
// removed, nor is anything the record does not hold.
//
// A file the run holds a handle on is known by the identity the handle
// shows now. Some file systems (FUSE exFAT and FAT) renumber a file when it
// leaves the kernel's cache; a file held open stays in it, so a good run is
// never taken for one that lost a file. A file beyond the handles the record
// may hold (roomForHandle) is known by its recorded identity.
class DestinationChanges
{
public:
    // A file the run created under a free name. Without an identity it is
    // never removed. `handle`, when valid, is a handle on that very file,
    // held as long as the record.
    void madeFile(const QString &path, const std::optional<FileIdentity> &identity,
                  std::shared_ptr<const FileHandle> handle = {});
    // A complete file of the run took the place of an older file of the same
    // name: it stays after a failure, as it is all the user has of that file.
    void replacedOlderFile(const QString &path, const std::optional<FileIdentity> &identity,
                           std::shared_ptr<const FileHandle> handle = {});
    // A folder the run created.
    void madeFolder(const QString &path, const std::optional<FileIdentity> &identity);
    // Whether the record may hold one more handle: it holds a quarter of the
    // open-files limit at most, so that a run of a thousand pieces does not
    // meet it (the program's own files, the fonts and the document being
    // read need the rest).
    bool roomForHandle() const;
    // The run gave its entry `from` the name `to`, in place of an older file
    // of that name when `replacedOlder` (a new file then becomes a replacing
    // one); it keeps its identity. An entry the record does not hold changes
    // nothing.
    void renamed(const QString &from, const QString &to, bool replacedOlder = false);
    // The run's file at `path` stays even when the run fails (the user is
    // told so). False, and nothing kept, when the record holds no file there
    // or the file is gone.
    bool keepOnFailure(const QString &path);
    // What a failed run leaves in the destination, in the order it was made.
    struct Left
    {
        QStringList files;
        // Those that stay only because they replaced an older file: the user
        // has yet to hear of them.
        QStringList replacingCopies;
    };
    // The run failed: removes its files, then its folders that are empty,
    // newest first, but for the kept and the replacing files. A removal that
    // fails is not retried. `ways`: the file system's (tests pass fewer).
    // Empties the record.
    Left undo(const FileSystemWays &ways = {});

    // The files that are no longer there as the run left them (another
    // program removed or replaced them), in the order they were made.
    QStringList lost() const;

    // The run succeeded: the files still there as the run left it, in the
    // order they were made; `gone`, when given, receives the others.
    // Empties the record.
    QStringList commit(QStringList *gone = nullptr);

private:
    enum class Kind { NewFile, ReplacingFile, Folder };
    struct Entry
    {
        QString path; // absolute
        Kind kind = Kind::NewFile;
        std::optional<FileIdentity> identity;
        bool keep = false;
        std::shared_ptr<const FileHandle> handle;
    };
    Entry *find(const QString &path);
    void add(const QString &path, Kind kind, const std::optional<FileIdentity> &identity,
             std::shared_ptr<const FileHandle> handle = {});
    bool stillThere(const Entry &entry) const;
    QStringList filesStillThere(QStringList *gone) const;

    std::vector<Entry> m_entries;
    std::size_t m_handles = 0;
};

} // namespace quillet
