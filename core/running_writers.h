#pragma once

#include "core/file_identity.h"

#include <QByteArray>

#include <ctime>
#include <map>
#include <memory>
#include <vector>

#include <sys/types.h>

namespace quillet {

// What the product's processes of one user on one machine know of each
// other's files, through a folder of the user's own: each process holds a
// lock on a list of its own there for as long as it runs, and lists in it
// the identity of every file it commits and the name it gave it. A file
// that another Quillet listed, by identity or at its name, while it still
// runs, or while this one ran, may be work in progress and is not replaced;
// one whose writer ended before this one began is an earlier run's file.
// The name counts as well because some file systems (FUSE exFAT and FAT)
// give a file a new inode number when it leaves the kernel's cache.
//
// The lists of the previous version, identities alone, are read as they
// are; and what this version adds is laid out so that the previous one
// reads it as records of files that do not exist, which it never matches.
//
// Without a usable folder the protection cannot work, and says so
// (available() is false): the caller then replaces nothing it did not
// write itself. Nothing here fails the caller or blocks: what others could
// plant in the folder is opened without blocking and without following
// links, and read only when it is a regular file.
class RunningWriters
{
public:
    // Lists in the folder of handle `folder`, taken over (-1: none), for a
    // process that began at `start`. This process's own list is made and
    // locked at once, and lists that no running process can need any more
    // are removed.
    RunningWriters(int folder, const std::timespec &start);
    // Unavailable: no folder.
    RunningWriters();
    // Closes the list; its lock goes with it. Does not remove it (end()).
    ~RunningWriters();
    RunningWriters(const RunningWriters &) = delete;
    RunningWriters &operator=(const RunningWriters &) = delete;

    // The folder for the lists of this user: `runtimeDir`/quillet when
    // `runtimeDir` is the user's own folder that nobody else can enter,
    // else "quillet-running" in `cacheDir` (made when missing) when that is
    // the user's own folder that nobody else can write; each of them made
    // private when missing and refused unless it is then the user's own,
    // private, real folder. -1 when none can be used.
    static int openFolder(const QByteArray &runtimeDir, const QByteArray &cacheDir);
    // The same for `user` (tests: any user's folders are another's for
    // some user).
    static int openFolder(const QByteArray &runtimeDir, const QByteArray &cacheDir, uid_t user);
    // The same from the environment: XDG_RUNTIME_DIR, then XDG_CACHE_HOME
    // or ~/.cache.
    static int openFolderFromEnvironment();

    // False when the lists cannot be kept: no file may then be taken for an
    // earlier run's.
    bool available() const { return m_list >= 0; }
    // Lists a file this process is committing, before its name shows it.
    void noteCommitted(const FileIdentity &identity);
    // Lists the name (`path`, absolute) that the file of `identity` has or
    // is about to get: while this process runs, a file at that name is its,
    // whatever inode number it shows.
    void noteNamed(const FileIdentity &identity, const QByteArray &path);
    // A search for a usable name begins: the next writtenByAnother lists
    // the folder again (new lists are read, lists that have gone dropped).
    // Within a search each list is read only past what was read before.
    void beginSearch() const;
    // True when another process's list holds the file, or its name `path`
    // (absolute; empty: by identity alone), and that process still runs, or
    // wrote its list while this one ran. Each list is kept read up to its
    // end, so a file listed just before its name showed it is known.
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
    // This process ends: its list goes when no running process can need it
    // (it holds nothing, or every one began after its last write), and so
    // do the others' lists that no running process can need. Only the
    // process that made the list does this (not a child forked from it).
    void end();

private:
    std::vector<std::timespec> removeUnneededLists(bool ending);
    struct OtherList;
    void listOthers() const;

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

// This process's own, made by setUpProcess; unavailable before. One object
// for the whole process: a set-up makes it anew in its place, so that a
// reference to it stays good.
RunningWriters &processWriters();
// Makes this process's own from the environment (a process forked from
// another makes its own anew).
void setUpProcessWriters(const std::timespec &start);

} // namespace quillet
