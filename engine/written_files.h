#pragma once

#include "core/file_identity.h"

#include <QString>

#include <map>
#include <set>
#include <tuple>

namespace quillet {

class RunningWriters;

// The files one session of the program (the main window, the command-line
// driver) has written, by identity, and which drop or list run wrote each.
// It decides what an output may do to a regular file found at its name, and
// lists each file for the product's other processes. One entry per file
// written: it grows with the work done, never with what a file holds.
class WrittenFiles
{
public:
    // This session's files alone: no other process is asked, so a file it
    // did not write counts as an earlier one's. For a caller that keeps no
    // session.
    WrittenFiles() = default;
    // With what `others` knows of the product's other processes, and lists
    // each file there: the program passes its own.
    explicit WrittenFiles(RunningWriters &others) : m_others(&others) {}

    // A drop, a list or a single file begins: what is written from now on
    // is this run's.
    void startRun()
    {
        ++m_run;
        m_searchEnds.clear();
        m_runNames.clear();
    }
    // Where this run's last search for a usable name after `key` (an
    // output's path) ended: 2 before any. The next search goes on from
    // there, looking at that name afresh, so that a run of many files of one
    // name does not look again at every name it took.
    long long searchFrom(const QString &key) const;
    void searchEnded(const QString &key, long long counter) { m_searchEnds[key] = counter; }
    // A file of this run is being committed: noted before its name shows
    // it, so that no program that sees it there takes it for an older file.
    void noteWritten(const FileIdentity &identity);
    // The file `identity`, noted before, has or is about to get the name
    // `path`: the other processes know it there too, and so does this run,
    // whatever inode number the file shows later (FUSE exFAT and FAT give
    // it a new one when it leaves the kernel's cache).
    void noteNamed(const FileIdentity &identity, const QString &path);

    // A search for a usable name begins: the other processes' lists are
    // looked for once per search, not once per name (RunningWriters).
    void beginSearch() const;

    // What may become of the regular file `identity` at an output's name.
    enum class Finding {
        // Replaced: an earlier run of this session wrote it, or a program
        // that ended before this one began, or no Quillet at all.
        EarlierFile,
        // Kept, and the output takes the next free name:
        ThisRunsFile,        // this run wrote it
        AnotherProgramsFile, // another Quillet that runs, or ran beside this one
        UnknownFile,         // the other processes cannot be known, and this session did not write it
    };
    // `path`, when given, is the name it was seen at: a name this run or
    // another running process gave one of its files counts as that file.
    Finding find(const FileIdentity &identity, const QString &path = QString()) const;
    // True only for a file this session recorded as an output of an earlier
    // run: what may be replaced at a " (k)" name, which no one but this
    // program gives (whatever the other processes' lists say).
    bool wroteInEarlierRun(const FileIdentity &identity) const;

private:
    using Key = std::tuple<std::uint64_t, std::uint64_t, std::int64_t, std::uint32_t>;
    static Key key(const FileIdentity &identity);

    RunningWriters *m_others = nullptr;
    std::map<Key, long long> m_runOf;
    std::map<QString, long long> m_searchEnds;
    // The names this run gave its files, as absolute paths.
    std::set<QString> m_runNames;
    long long m_run = 0;
};

} // namespace quillet
