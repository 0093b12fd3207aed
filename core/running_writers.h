#pragma once

#include "core/file_identity.h"

#include <QByteArray>

#include <ctime>
#include <map>
#include <memory>
#include <vector>

#include <unistd.h>

namespace quillet {

// What the program's processes of one user know of each other's files,
// through a private folder: each process holds a lock on a list of its own
// there while it runs, and lists in it every file it commits and the name
// it gives it. A file another process listed, by identity or at its name,
// may be work in progress while that process runs, or if it wrote while
// this one ran, and is not replaced; one whose writer ended before this one
// began is an earlier run's. Names count because some file systems (FUSE
// exFAT and FAT) give a file a new inode number when it leaves the cache;
// they meet folded (foldedName), as those file systems see names, and are
// listed as written, which the previous version reads.
//
// Without a usable folder available() is false: the caller then replaces
// nothing it did not write itself. Nothing here fails the caller or blocks.
class RunningWriters
{
public:
    // Lists in the folder of handle `folder`, taken over (-1: none), for a
    // process that began at `start`: its own list is made and locked at
    // once, and lists no running process can need any more are removed.
    RunningWriters(int folder, const std::timespec &start);
    RunningWriters(); // unavailable
    // Closes the list, and with it its lock; end() removes it.
    ~RunningWriters();
    RunningWriters(const RunningWriters &) = delete;
    RunningWriters &operator=(const RunningWriters &) = delete;

    // The folder for this user's lists: "quillet" in `runtimeDir` when that
    // is the user's own and nobody else can enter it, else "quillet-running"
    // in `cacheDir` when that is the user's own and nobody else can write
    // it; made private when missing, refused unless it is then the user's
    // own, private, real folder. -1 when none can be used. `user` for tests.
    static int openFolder(const QByteArray &runtimeDir, const QByteArray &cacheDir,
                          uid_t user = ::getuid());
    // From XDG_RUNTIME_DIR, else XDG_CACHE_HOME or ~/.cache.
    static int openFolderFromEnvironment();

    bool available() const { return m_list >= 0; }
    // Lists a file this process is committing, before its name shows it.
    void noteCommitted(const FileIdentity &identity) { note(identity, QByteArray()); }
    // Lists the name (`path`, absolute) the file has or is about to get:
    // while this process runs, a file at that name is its, whatever inode.
    void noteNamed(const FileIdentity &identity, const QByteArray &path);
    // A search for a free name begins: the next writtenByAnother looks at
    // the folder again. Each list is read only past what was read before.
    void beginSearch() const;
    // True when a list of another process that counts holds the file, or
    // its name `path` (absolute; empty: by identity alone) in any letter
    // case.
    bool writtenByAnother(const FileIdentity &identity, const QByteArray &path = QByteArray()) const;

    // For tests: what the lookups cost.
    struct ReadCounts
    {
        long long folderListings = 0; // the folder's entries read
        long long listReads = 0;      // reads of another process's list
        long long bytesRead = 0;      // bytes those reads gave
    };
    // Counts into `counts` from now on (nullptr: no more).
    void countReadsIn(ReadCounts *counts) const { m_counts = counts; }
    // This process ends: its list goes unless a running process can need
    // it, and so do the others' that none can need. Only in the process
    // that made the list (not a child forked from it).
    void end();

private:
    struct OtherList;
    void note(const FileIdentity &identity, const QByteArray &path);
    void listOthers() const;
    std::vector<std::timespec> removeUnneededLists(bool ending);

    int m_folder = -1;
    int m_list = -1;
    QByteArray m_listName;
    std::timespec m_start{};
    pid_t m_owner = 0;
    bool m_listedAny = false;
    // The others' lists as last read, by name; kept across searches.
    mutable std::map<QByteArray, std::unique_ptr<OtherList>> m_others;
    mutable bool m_othersListed = false;
    mutable ReadCounts *m_counts = nullptr;
};

// This process's own, unavailable until setUpProcessWriters, which makes it
// anew in its place (from the environment; a forked child makes its own)
// so that a reference to it stays good.
RunningWriters &processWriters();
void setUpProcessWriters(const std::timespec &start);

} // namespace quillet
