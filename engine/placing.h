#pragma once

#include "core/atomic_file.h"
#include "engine/written_files.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace quillet {

// How the program gives what it writes a name in a folder that the user
// and other programs write too. Every name is looked at once, and that one
// look decides what the name may do (decideName); one loop claims names
// until one is had (claimFreeName); the claim itself is a move that checks
// (moveChecked, AtomicFile), so that a file that reached the name since the
// look is never replaced.

// How many names are tried, at most, while other programs take them: the
// next free name of a file or folder, a test file's name.
inline constexpr int kNameAttempts = 64;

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
    // The session's record: what it finds an earlier run's may be replaced
    // (an output or a range name only). None: only free names are used.
    const WrittenFiles *written = nullptr;
    // Never replaced, under any name.
    std::optional<FileIdentity> source;
    // Texts of the name that a " (k)" counter never cuts into: its numbers,
    // as the name shows them.
    QStringList numbers;
};

// The rule for `placed` (an output or a range name) of `sourcePath`.
NameRule outputNameRule(Placed placed, const QString &sourcePath, const WrittenFiles *written,
                        const QStringList &numbers = {});

// What one look at a name decides.
enum class NameUse {
    Free,     // nothing has it
    Replace,  // an earlier output of this program: replaced by the new file
    PassOver, // kept as it is; the next " (k)" name is looked at
    Refuse,   // the output's own name holds what it must not pass over: a
              // folder, the source, a read-only older file, a name that
              // cannot be looked at (the output is refused, `error` says why)
};
struct NameDecision
{
    NameUse use = NameUse::Free;
    int error = 0; // Refuse: EISDIR, EACCES, the look's error, or 0 for the source
};

// The one decision of what a name may do, from one look at it (`path` is
// where it was seen, `counter` 1 for the name wanted, k for " (k)"):
// - a free name is used;
// - only an output or a range name replaces, and only a regular file its
//   owner may write that is not the source: at the name wanted, a file the
//   session finds an earlier run's (WrittenFiles::find); at a " (k)" name,
//   which only this program gives, a file the session recorded as an
//   earlier run's output, and no other;
// - everything else is passed over, but at the output's own name, where a
//   folder, the source, a read-only older file and a failed look are
//   refused, and a link, a device, this run's file and another running
//   program's file are passed over.
// A failed look elsewhere counts as free: the claim then says why.
NameDecision decideName(const EntryLook &look, const QString &path, long long counter, const NameRule &rule);

// `like`'s name with a random part before its extension: "stem-RANDOM.ext".
QString randomVariantName(const QString &like);

// A name that can be claimed: free, or held by the file it may replace.
struct UsableName
{
    QString name;
    long long counter = 1; // 1: the name as wanted; k: "stem (k).ext"
    std::optional<FileIdentity> replaceable;
};

// The first usable name in `folder` from the counter `from` on (1: `name`
// itself; then "stem (k).ext" from 2 at the least; a folder gets the
// counter at its end). The stem gives way where the counter would pass the
// file-name limit, but never one of `rule.numbers`: where only they could,
// the name is given whole, past the limit, and its claim fails
// (ENAMETOOLONG). A name the decision refuses is passed over here. Never
// fails.
UsableName freeNameIn(const QString &folder, const QString &name, const NameRule &rule, long long from = 1);

// The claim loop: claims the first usable name through `claim`, which
// gives the entry that name only while it is still free, or still the file
// it may replace, and answers 0, EEXIST (taken meanwhile: the search goes
// on after it, without looking at it again) or another error (given up).
// kNameAttempts names at most. Answers the last name tried and `claim`'s
// last answer.
struct ClaimedName
{
    QString name;
    int error = 0;
};
ClaimedName claimFreeName(const QString &folder, const QString &wanted,
                          const std::function<int(const UsableName &name)> &claim, const NameRule &rule,
                          long long from = 1);

// Names a written file (AtomicFile): made durable, listed in `written` as
// this run's before any name shows it, then given the `counter`th usable
// name after `wanted` (1: `wanted` itself) as the file was opened for, or,
// when another program took that meanwhile, the next usable one; listed
// under the name it got. False as AtomicFile::commit() is.
bool placeFile(AtomicFile &file, const QString &wanted, long long counter, WrittenFiles &written,
               const NameRule &rule);

} // namespace quillet
