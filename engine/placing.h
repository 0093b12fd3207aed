#pragma once

#include "core/atomic_file.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <tuple>

namespace quillet {

class RunningWriters;

// How what the program writes gets its name, in a folder that the user and
// other programs write too. The story of one file:
//  1. One look at the name wanted decides what it may do (decideName): be
//     used (free), replace the file there (an earlier output of this
//     program), be passed over for the next " (k)" name, or, at the output's
//     own name, refuse the output. No name is looked at twice.
//  2. The bytes go into a hidden temporary file beside it (AtomicFile, whose
//     states are drawn in core/atomic_file.h); the PDF layer only writes.
//  3. Once synced, the file is listed as this session's, and for the other
//     running Quillets, by its identity and the name it is about to get
//     (WrittenFiles), before any name shows it (placeFile). An output
//     also carries a mark of its own (core/output_mark.h), by which later
//     sessions know it.
//  4. It is given the name as decided, by a move that checks (moveChecked in
//     core/file_moves.h): claimed only while free, or put in place of the
//     very file decided on. Anything else there keeps its name, and the
//     claim loop (claimFreeName) goes on with the next usable name.
//  5. The run records what it changed (DestinationChanges) and, when it
//     fails, takes back only what is still its own.

// How many names are tried, at most, while other programs take them: the
// next free name of a file or folder, a test file's name.
inline constexpr int kNameAttempts = 64;

// The files one session of the program (the main window, the command-line
// driver) has written, by identity, and which drop or list run wrote each;
// each is listed for the product's other processes too. One entry per file
// written: it grows with the work done, never with what a file holds.
class WrittenFiles
{
public:
    // This session's files alone: a file it did not write counts as an
    // earlier one's. For a caller that keeps no session.
    WrittenFiles() = default;
    // With what `others` knows of the product's other running processes.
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
    // output's path) ended (2 before any), so that a run of many files of
    // one name does not look again at every name it took.
    long long searchFrom(const QString &key) const;
    void searchEnded(const QString &key, long long counter) { m_searchEnds[key] = counter; }
    // A file of this run, before its name shows it.
    void noteWritten(const FileIdentity &identity);
    // The name `path` the file `identity` has or is about to get: known
    // there whatever inode number it shows later (FUSE exFAT and FAT give a
    // file a new one when it leaves the kernel's cache), and in any letter
    // case (they show each spelling of a name as a file of its own).
    void noteNamed(const FileIdentity &identity, const QString &path);
    // Marks the output `file`, before its finish(), for later sessions.
    void markAsOutput(AtomicFile &file) const;
    // A search for a usable name begins: the other processes' lists are
    // looked for once per search, not once per name.
    void beginSearch() const;

    // What may become of the regular file `identity` seen at `path`.
    enum class Finding {
        EarlierFile,         // replaced: an earlier run's, or no running Quillet's
        ThisRunsFile,        // kept (by identity, or at a name this run gave)
        AnotherProgramsFile, // kept: another Quillet that runs, or ran beside this one
        UnknownFile,         // kept: the other processes cannot be known
    };
    Finding find(const FileIdentity &identity, const QString &path = QString()) const;
    // True only for an output of an earlier run, what may be replaced at a
    // " (k)" name, which no one but this program gives: a file this session
    // recorded so, or one seen at `path` that carries the output's mark and
    // that, by the lists, no running Quillet and not this run has. Without
    // the lists only this session's records count.
    bool earlierOutput(const FileIdentity &identity, const QString &path) const;

    // For tests: as on a file system that keeps no marks (FAT, exFAT):
    // outputs go unmarked, and no mark is found.
    void withoutMarks() { m_marks = false; }

private:
    using Key = std::tuple<std::uint64_t, std::uint64_t, std::int64_t, std::uint32_t>;
    static Key key(const FileIdentity &identity);

    RunningWriters *m_others = nullptr;
    std::map<Key, long long> m_runOf;
    std::map<QString, long long> m_searchEnds;
    std::set<QByteArray> m_runNames; // the names this run gave, as absolute paths, folded
    long long m_run = 0;
    bool m_marks = true;
};

// What the program places.
enum class Placed {
    Output,       // the stamped file, at the name its pattern gives
    Range,        // the stamped file, renamed to its range of numbers
    Piece,        // a piece, in the run's own pieces folder
    PiecesFolder, // the pieces folder
};

// What a name may be used for, and by what.
struct NameRule
{
    Placed placed = Placed::Piece;
    // The session's record, without which only free names are used.
    const WrittenFiles *written = nullptr;
    // Never replaced, under any name.
    std::optional<FileIdentity> source;
    // Texts of the name that a " (k)" counter never cuts into: its numbers.
    QStringList numbers;
};

// The rule for `placed` (an output or a range name) of `sourcePath`.
NameRule outputNameRule(Placed placed, const QString &sourcePath, const WrittenFiles *written,
                        const QStringList &numbers = {});

enum class NameUse { Free, Replace, PassOver, Refuse };
struct NameDecision
{
    NameUse use = NameUse::Free;
    int error = 0; // Refuse: EISDIR, EACCES, the look's error, or 0 for the source
};

// The one decision of what a name may do, from one look at it (`path` is
// where it was seen; `counter` 1 for the name wanted, k for " (k)"):
// - a free name is used;
// - only an output or a range name replaces, and only a regular file its
//   owner may write that is not the source: at the name wanted, a file the
//   session finds an earlier run's; at a " (k)" name, which only this
//   program gives, an earlier run's output (WrittenFiles::earlierOutput);
// - everything else is passed over, but at the output's own name a folder,
//   the source, a read-only older file and a failed look refuse the output.
NameDecision decideName(const EntryLook &look, const QString &path, long long counter, const NameRule &rule);

// `like`'s name with a random part before its extension: "stem-RANDOM.ext".
QString randomVariantName(const QString &like);

// A name that can be claimed: free, or held by the file it may replace.
struct UsableName
{
    QString name;
    long long counter = 1; // 1: the name as wanted; k: "stem (k).ext"
    std::optional<FileIdentity> replaceable;
    // ENAMETOOLONG: no name of this form holds `rule.numbers` whole within
    // the file-name limit; `name` is given whole and is never claimed (the
    // output is refused). 0 otherwise.
    int refusal = 0;
};

// The name `name` has at `counter`: `name` itself at 1, "stem (k).ext" from
// 2 (a folder gets the counter at its end). The stem gives way where the
// counter would pass the file-name limit, but never one of `rule.numbers`:
// then the name is given whole, past the limit.
QString countedName(const QString &name, long long counter, const NameRule &rule);

// The first usable name in `folder` from the counter `from` on (1: `name`
// itself, then "stem (k).ext" from 2; a folder gets the counter at its end).
// The stem gives way where the counter would pass the file-name limit, but
// never one of `rule.numbers`: then the name is given whole, past the
// limit, with its refusal (ENAMETOOLONG). A name that cannot be looked at
// counts as free (decideName): its claim says why. Never fails.
UsableName freeNameIn(const QString &folder, const QString &name, const NameRule &rule, long long from = 1);

// The claim loop: claims the first usable name through `claim`, which gives
// the entry that name only while it is still as decided and answers 0,
// EEXIST (taken meanwhile: the search goes on after it, without looking at
// it again) or another error (given up). kNameAttempts names at most. A
// refused name ends the loop unclaimed.
struct ClaimedName
{
    QString name;  // the last name tried
    int error = 0; // `claim`'s last answer, or the name's refusal
    bool refused = false; // the name could not hold its numbers (ENAMETOOLONG)
};
ClaimedName claimFreeName(const QString &folder, const QString &wanted,
                          const std::function<int(const UsableName &name)> &claim, const NameRule &rule,
                          long long from = 1);

// How placeFile named the file.
struct PlacedName
{
    long long counter = 1; // the counter of the name it got
    bool refused = false;  // the next usable name could not hold its numbers
};

// Steps 3 and 4 for a written file: marked when it is an output, synced,
// listed in `written`, then given the `counter`th usable name after
// `wanted` as the file was opened for, or, when another program took that
// meanwhile, the next usable one; listed under each name before it tries
// it. False as AtomicFile::commit() is, or when the next name is refused;
// `placed` (when given) says which.
bool placeFile(AtomicFile &file, const QString &wanted, long long counter, WrittenFiles &written,
               const NameRule &rule, PlacedName *placed = nullptr);

} // namespace quillet
