// How names change hands: a claim, a replace and a removal take only the
// file they were meant for, on every file system and under a lock another
// program holds; a file put at the name at any moment is another program's
// and stays.

#include "core/file_moves.h"
#include "core/name_lock.h"
#include "support/child_process.h"
#include "support/file_bytes.h"
#include "support/reused_inode.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>

#include <ctime>

#include <fcntl.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace quillet;
using quillet::test::fileBytes;
namespace test = quillet::test;
using quillet::test::endedProcess;

namespace {

bool put(const QString &path, const QByteArray &bytes)
{
    return quillet::test::putFileBytes(path, bytes);
}

// A new file renamed into place, as a careful program does.
bool anotherProgramWrites(const QString &target)
{
    const QString fresh = target + QStringLiteral(".theirs");
    return put(fresh, QByteArrayLiteral("another program's"))
           && ::rename(QFile::encodeName(fresh).constData(), QFile::encodeName(target).constData()) == 0;
}

QStringList entries(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                                  QDir::Name);
}

} // namespace

// removeIfStill takes the file it was given, and nothing that has its name
// instead, whenever that came.
namespace {

enum class Meanwhile {
    Nothing,
    Removed,
    AnotherFileRenamedIn,
    AnotherFileOnTheSameInode, // removed, and a new file given its number
    AFolder,
    AnotherFileJustBeforeTheMoveAside, // once the file was held and checked
};

struct RemovalCase
{
    const char *name;
    Meanwhile meanwhile;
    int expected; // 0 (removed), ENOENT (gone), EEXIST (another entry has the name)
    FileSystemWays ways = {};
};

void PrintTo(const RemovalCase &c, std::ostream *os)
{
    *os << c.name;
}

class RemoveIfStill : public ::testing::TestWithParam<RemovalCase>
{
};

} // namespace

TEST_P(RemoveIfStill, TakesOnlyTheFileItWasGiven)
{
    const RemovalCase &c = GetParam();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("out.pdf"));
    ASSERT_TRUE(put(path, QByteArrayLiteral("ours")));
    const FileIdentity ours = lookAt(path).identity;

    std::function<void()> hook;
    switch (c.meanwhile) {
    case Meanwhile::Nothing:
        break;
    case Meanwhile::Removed:
        ASSERT_TRUE(QFile::remove(path));
        break;
    case Meanwhile::AnotherFileRenamedIn:
        ASSERT_TRUE(anotherProgramWrites(path));
        break;
    case Meanwhile::AnotherFileOnTheSameInode:
        QUILLET_REPLACE_ON_THE_SAME_INODE(path, QByteArrayLiteral("another program's"));
        break;
    case Meanwhile::AFolder:
        ASSERT_TRUE(QFile::remove(path));
        ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("out.pdf")));
        break;
    case Meanwhile::AnotherFileJustBeforeTheMoveAside:
        hook = [&] { ASSERT_TRUE(anotherProgramWrites(path)); };
        break;
    }
    MoveHooks hooks;
    hooks.checked = hook;
    EXPECT_EQ(removeIfStill(path, ours, c.ways, hooks), c.expected);

    switch (c.meanwhile) {
    case Meanwhile::Nothing:
    case Meanwhile::Removed:
        EXPECT_EQ(entries(dir.path()), QStringList());
        break;
    case Meanwhile::AFolder:
        EXPECT_EQ(entries(dir.path()), QStringList{QStringLiteral("out.pdf")});
        EXPECT_TRUE(QFileInfo(path).isDir());
        break;
    default:
        EXPECT_EQ(entries(dir.path()), QStringList{QStringLiteral("out.pdf")}) << "nothing is left aside";
        EXPECT_EQ(fileBytes(path), QByteArrayLiteral("another program's"));
        break;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RemoveIfStill,
    ::testing::Values(
        RemovalCase{"StillThere", Meanwhile::Nothing, 0},
        RemovalCase{"AlreadyGone", Meanwhile::Removed, ENOENT},
        RemovalCase{"AnotherFileInItsPlace", Meanwhile::AnotherFileRenamedIn, EEXIST},
        RemovalCase{"AnotherFileOnItsInodeNumber", Meanwhile::AnotherFileOnTheSameInode, EEXIST},
        RemovalCase{"AFolderInItsPlace", Meanwhile::AFolder, EEXIST},
        RemovalCase{"AnotherFileJustBeforeTheMoveAside", Meanwhile::AnotherFileJustBeforeTheMoveAside,
                    EEXIST},
        RemovalCase{"StillThereWithHardLinksOnly", Meanwhile::Nothing, 0,
                    FileSystemWays{false, true, true}},
        RemovalCase{"AnotherFileJustBeforeTheMoveAsideWithHardLinksOnly",
                    Meanwhile::AnotherFileJustBeforeTheMoveAside, EEXIST,
                    FileSystemWays{false, true, true}},
        RemovalCase{"AnotherFileJustBeforeTheMoveAsideWithNeitherWay",
                    Meanwhile::AnotherFileJustBeforeTheMoveAside, EEXIST,
                    FileSystemWays{false, true, false}}),
    [](const ::testing::TestParamInfo<RemovalCase> &info) { return std::string(info.param.name); });

// What the claim and the replace do on each answer a file system gives when
// it lacks a way: the calls are made and answer as such a file system's
// would (EINVAL, ENOSYS, EPERM, ENOTSUP), and only those answers lead to the
// next way; any other answer is a failure that is passed on, with nothing
// moved.
namespace {

enum class Call { Claim, ClaimFolder, Replace };

struct AnswerCase
{
    const char *name;
    Call call;
    FileSystemWays ways;
    bool taken; // something has the name already (Claim: another file; Replace: the known file)
    int expected;
};

void PrintTo(const AnswerCase &c, std::ostream *os)
{
    *os << c.name;
}

class MissingWayAnswers : public ::testing::TestWithParam<AnswerCase>
{
};

FileSystemWays answering(bool exclusiveRename, int exclusiveAnswer, bool hardLinks, int linkAnswer,
                         bool exchange = true, int exchangeAnswer = EINVAL)
{
    FileSystemWays ways;
    ways.exclusiveRename = exclusiveRename;
    ways.exclusiveRenameAnswer = exclusiveAnswer;
    ways.hardLinks = hardLinks;
    ways.hardLinksAnswer = linkAnswer;
    ways.exchange = exchange;
    ways.exchangeAnswer = exchangeAnswer;
    return ways;
}

} // namespace

TEST_P(MissingWayAnswers, DecideTheNextWayOrFail)
{
    const AnswerCase &c = GetParam();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString from = dir.filePath(QStringLiteral("new"));
    const QString to = dir.filePath(QStringLiteral("out.pdf"));
    if (c.call == Call::ClaimFolder)
        ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("new")));
    else
        ASSERT_TRUE(put(from, QByteArrayLiteral("new")));
    if (c.taken) {
        ASSERT_TRUE(put(to, QByteArrayLiteral("older")));
    }
    const FileIdentity older = lookAt(to).identity;
    const int folder = ::open(QFile::encodeName(dir.path()).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    int error = 0;
    if (c.call == Call::Replace) {
        const Move r = moveChecked(folder, "new", "out.pdf", std::nullopt, older, c.ways);
        error = r.error;
        EXPECT_EQ(r.replaced, error == 0 && c.taken);
    } else {
        error = claimName(folder, "new", folder, "out.pdf", c.ways);
    }
    ::close(folder);
    EXPECT_EQ(error, c.expected) << std::strerror(error);

    if (error == 0) {
        EXPECT_FALSE(QFileInfo::exists(from));
        if (c.call == Call::ClaimFolder)
            EXPECT_TRUE(QFileInfo(to).isDir());
        else
            EXPECT_EQ(fileBytes(to), QByteArrayLiteral("new"));
        EXPECT_EQ(entries(dir.path()), QStringList{QStringLiteral("out.pdf")});
    } else {
        // Nothing moved: both entries as they were.
        EXPECT_TRUE(QFileInfo::exists(from));
        if (c.taken)
            EXPECT_EQ(fileBytes(to), QByteArrayLiteral("older"));
        else
            EXPECT_FALSE(QFileInfo::exists(to));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Answers, MissingWayAnswers,
    ::testing::Values(
        // No exclusive rename: the hard link claims the name.
        AnswerCase{"NoExclusiveRenameEinval", Call::Claim, answering(false, EINVAL, true, EPERM), false, 0},
        AnswerCase{"NoExclusiveRenameEnosys", Call::Claim, answering(false, ENOSYS, true, EPERM), false, 0},
        AnswerCase{"NoExclusiveRenameEinvalTaken", Call::Claim, answering(false, EINVAL, true, EPERM), true,
                   EEXIST},
        // A refusal is not a missing way.
        AnswerCase{"ExclusiveRenameRefusedEperm", Call::Claim, answering(false, EPERM, true, EPERM), false,
                   EPERM},
        AnswerCase{"ExclusiveRenameRefusedEacces", Call::Claim, answering(false, EACCES, true, EPERM), false,
                   EACCES},
        // Nor hard links: the plain rename onto a name seen free.
        AnswerCase{"NoHardLinksEperm", Call::Claim, answering(false, EINVAL, false, EPERM), false, 0},
        AnswerCase{"NoHardLinksEnotsup", Call::Claim, answering(false, ENOSYS, false, ENOTSUP), false, 0},
        AnswerCase{"NoHardLinksEnosys", Call::Claim, answering(false, EINVAL, false, ENOSYS), false, 0},
        AnswerCase{"NoHardLinksEpermTaken", Call::Claim, answering(false, EINVAL, false, EPERM), true, EEXIST},
        AnswerCase{"HardLinkRefusedEacces", Call::Claim, answering(false, EINVAL, false, EACCES), false,
                   EACCES},
        // A folder has no hard links anywhere: the system's own EPERM.
        AnswerCase{"FolderWithoutExclusiveRename", Call::ClaimFolder, answering(false, EINVAL, true, EPERM),
                   false, 0},
        // No swap: the older file, checked, is renamed over.
        AnswerCase{"NoSwapEinval", Call::Replace, answering(true, EINVAL, true, EPERM, false, EINVAL), true, 0},
        AnswerCase{"NoSwapEnosys", Call::Replace, answering(true, EINVAL, true, EPERM, false, ENOSYS), true, 0},
        AnswerCase{"SwapRefusedEperm", Call::Replace, answering(true, EINVAL, true, EPERM, false, EPERM), true,
                   EPERM},
        AnswerCase{"NoSwapFreeNameEnosys", Call::Replace, answering(false, ENOSYS, true, EPERM, false, ENOSYS),
                   false, 0}),
    [](const ::testing::TestParamInfo<AnswerCase> &info) { return std::string(info.param.name); });

// Without the swap, or without the exclusive rename and hard links, a name
// is checked and replaced under its lock: a name whose lock another program
// holds is passed over and keeps its file; a lock whose maker has ended is
// cleared and the name used. FAT and exFAT take names that differ only in
// letter case for one: such names share the lock.
namespace {

enum class Locked {
    ByARunningProgram,
    ByAnotherUser,      // whose process is gone: still not ours to judge
    ByAnEndedProgram,   // of this user on this machine
    InOtherLetterCase,  // "OUT.PDF", by a running program
};

enum class Op { Claim, Replace, Remove };

struct LockedCase
{
    const char *name;
    Op op;
    Locked locked;
};

void PrintTo(const LockedCase &c, std::ostream *os)
{
    *os << c.name;
}

class LockedName : public ::testing::TestWithParam<LockedCase>
{
};

} // namespace

TEST_P(LockedName, IsPassedOverUnlessItsMakerHasEnded)
{
    const LockedCase &c = GetParam();
    const bool removal = c.op == Op::Remove;
    const bool kept = c.locked != Locked::ByAnEndedProgram;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString to = dir.filePath(QStringLiteral("out.pdf"));
    if (c.op != Op::Claim) {
        ASSERT_TRUE(put(to, QByteArrayLiteral("older")));
    }
    if (!removal) {
        ASSERT_TRUE(put(dir.filePath(QStringLiteral("new")), QByteArrayLiteral("new")));
    }
    const FileIdentity older = lookAt(to).identity;

    LockHolder holder = thisProcessAsHolder();
    if (c.locked == Locked::ByAnotherUser || c.locked == Locked::ByAnEndedProgram)
        holder.pid = endedProcess();
    if (c.locked == Locked::ByAnotherUser)
        holder.user += 1;
    const QByteArray record = lockRecord(holder);
    const QString lockPath = dir.filePath(
        QFile::decodeName(lockNameFor(c.locked == Locked::InOtherLetterCase ? "OUT.PDF" : "out.pdf")));
    ASSERT_TRUE(put(lockPath, record));

    const int folder = ::open(QFile::encodeName(dir.path()).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    FileSystemWays ways;
    if (c.op == Op::Replace)
        ways.exchange = false;
    else
        ways.exclusiveRename = ways.hardLinks = false;
    int error = 0;
    int removed = -1;
    switch (c.op) {
    case Op::Claim:
        error = claimName(folder, "new", folder, "out.pdf", ways);
        break;
    case Op::Replace: {
        const Move r = moveChecked(folder, "new", "out.pdf", std::nullopt, older, ways);
        error = r.error;
        EXPECT_EQ(r.replaced, error == 0);
        break;
    }
    case Op::Remove:
        removed = removeIfStill(to, older, ways);
        break;
    }
    ::close(folder);

    QStringList left = entries(dir.path());
    if (kept) {
        EXPECT_EQ(fileBytes(lockPath), record) << "the lock stays as it was";
        left.removeOne(QFileInfo(lockPath).fileName());
    }
    if (removal) {
        EXPECT_EQ(removed, kept ? EBUSY : 0) << "a locked name keeps its file";
        EXPECT_EQ(left, kept ? QStringList{QStringLiteral("out.pdf")} : QStringList());
        if (kept) {
            EXPECT_EQ(fileBytes(to), QByteArrayLiteral("older"));
        }
        return;
    }
    EXPECT_EQ(error, kept ? EEXIST : 0) << std::strerror(error);
    if (kept) {
        // Nothing moved: the new file waits for another name.
        EXPECT_EQ(left, c.op == Op::Claim ? QStringList{QStringLiteral("new")}
                                          : (QStringList{QStringLiteral("new"), QStringLiteral("out.pdf")}));
        if (c.op == Op::Replace) {
            EXPECT_EQ(fileBytes(to), QByteArrayLiteral("older"));
        }
    } else {
        EXPECT_EQ(left, QStringList{QStringLiteral("out.pdf")}) << "the ended program's lock is gone";
        EXPECT_EQ(fileBytes(to), QByteArrayLiteral("new"));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Locks, LockedName,
    ::testing::Values(
        LockedCase{"ClaimByARunningProgram", Op::Claim, Locked::ByARunningProgram},
        LockedCase{"ClaimByAnotherUser", Op::Claim, Locked::ByAnotherUser},
        LockedCase{"ClaimByAnEndedProgram", Op::Claim, Locked::ByAnEndedProgram},
        LockedCase{"ClaimInOtherLetterCase", Op::Claim, Locked::InOtherLetterCase},
        LockedCase{"ReplaceByARunningProgram", Op::Replace, Locked::ByARunningProgram},
        LockedCase{"ReplaceByAnotherUser", Op::Replace, Locked::ByAnotherUser},
        LockedCase{"ReplaceByAnEndedProgram", Op::Replace, Locked::ByAnEndedProgram},
        LockedCase{"ReplaceInOtherLetterCase", Op::Replace, Locked::InOtherLetterCase},
        LockedCase{"RemoveByARunningProgram", Op::Remove, Locked::ByARunningProgram},
        LockedCase{"RemoveByAnotherUser", Op::Remove, Locked::ByAnotherUser},
        LockedCase{"RemoveByAnEndedProgram", Op::Remove, Locked::ByAnEndedProgram}),
    [](const ::testing::TestParamInfo<LockedCase> &info) { return std::string(info.param.name); });

// Two programs found the same older file and replace it at once, on a file
// system without the swap, each slowed between its check and its rename:
// the name's lock lets one replace it; the other then finds the first one's
// file there (or, having waited too long, the lock still held) and passes
// over the name. Neither file is lost.
TEST(RacingReplacesWithoutTheSwap, NeverLoseEitherFile)
{
    constexpr int kPrograms = 2;
    constexpr int kRounds = 3;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString to = dir.filePath(QStringLiteral("out.pdf"));
    FileSystemWays noSwap;
    noSwap.exchange = false;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(put(to, QByteArrayLiteral("older")));
        const FileIdentity older = lookAt(to).identity;
        int go[2];
        ASSERT_EQ(::pipe2(go, O_CLOEXEC), 0);
        pid_t children[kPrograms];
        int said[kPrograms];
        for (int i = 0; i < kPrograms; ++i) {
            int answer[2];
            ASSERT_EQ(::pipe2(answer, O_CLOEXEC), 0);
            const QByteArray mine = "program " + QByteArray::number(i);
            ASSERT_TRUE(put(dir.filePath(QString::fromLatin1(mine)), mine));
            std::fflush(nullptr);
            children[i] = ::fork();
            ASSERT_GE(children[i], 0);
            if (children[i] == 0) {
                ::close(go[1]);
                ::close(answer[0]);
                const int folder =
                    ::open(QFile::encodeName(dir.path()).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
                char byte = 0;
                if (folder < 0 || ::read(go[0], &byte, 1) != 0) // all start when the pipe closes
                    ::_exit(3);
                // Slowed after the first check, and under the lock after
                // the last: each program checks before the other renames.
                const auto slowed = [] {
                    const std::timespec pause{0, 100 * 1000 * 1000};
                    ::nanosleep(&pause, nullptr);
                };
                MoveHooks hooks;
                hooks.checked = hooks.underLock = slowed;
                const Move r = moveChecked(folder, mine.constData(), "out.pdf", std::nullopt, older, noSwap, nullptr, hooks);
                const char result = r.error == 0 && r.replaced ? 'r' : r.error == EEXIST ? 'e' : 'x';
                ::_exit(::write(answer[1], &result, 1) == 1 ? 0 : 4);
            }
            ::close(answer[1]);
            said[i] = answer[0];
        }
        ::close(go[0]);
        ::close(go[1]);
        QByteArray results;
        for (int i = 0; i < kPrograms; ++i) {
            char result = '?';
            test::readFromChild(said[i], &result, 1);
            ::close(said[i]);
            test::waitForChild(children[i]);
            results += result;
        }
        ASSERT_EQ(results.count('r'), 1) << "one replaced the older file, the other passed over: "
                                         << results.toStdString();
        EXPECT_EQ(results.count('e'), kPrograms - 1) << results.toStdString();
        const int winner = int(results.indexOf('r'));
        EXPECT_EQ(fileBytes(to), "program " + QByteArray::number(winner)) << "the one reported written";
        for (int i = 0; i < kPrograms; ++i) {
            if (i != winner) {
                EXPECT_EQ(fileBytes(dir.filePath(QStringLiteral("program %1").arg(i))),
                          "program " + QByteArray::number(i))
                    << "the other still has its file, for another name";
                ASSERT_TRUE(QFile::remove(dir.filePath(QStringLiteral("program %1").arg(i))));
            }
        }
        EXPECT_EQ(entries(dir.path()), QStringList{QStringLiteral("out.pdf")}) << "no lock is left";
    }
}

// Where not even the lock can be made (here: no handle left for it), an
// older file is not replaced without the swap: the new file waits for
// another name. A free name is still claimed: a missing way never stops a
// write. In a child, whose limit of open files is lowered.
TEST(NoRoomForTheLock, NothingIsReplacedAndAFreeNameIsStillClaimed)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(put(dir.filePath(QStringLiteral("out.pdf")), QByteArrayLiteral("older")));
    ASSERT_TRUE(put(dir.filePath(QStringLiteral("new")), QByteArrayLiteral("new")));
    const FileIdentity older = lookAt(dir.filePath(QStringLiteral("out.pdf"))).identity;
    int answer[2];
    ASSERT_EQ(::pipe2(answer, O_CLOEXEC), 0);
    std::fflush(nullptr);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(answer[0]);
        const int folder = ::open(QFile::encodeName(dir.path()).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        const int lowestFree = ::fcntl(0, F_DUPFD, 0);
        if (folder < 0 || lowestFree < 0)
            ::_exit(3);
        ::close(lowestFree);
        struct rlimit limit;
        ::getrlimit(RLIMIT_NOFILE, &limit);
        FileSystemWays none;
        none.exchange = none.exclusiveRename = none.hardLinks = false;
        // One handle left: the replace's own look at the name takes it.
        limit.rlim_cur = rlim_t(lowestFree) + 1;
        if (::setrlimit(RLIMIT_NOFILE, &limit) != 0)
            ::_exit(4);
        const Move r = moveChecked(folder, "new", "out.pdf", std::nullopt, older, none);
        // None left.
        limit.rlim_cur = rlim_t(lowestFree);
        if (::setrlimit(RLIMIT_NOFILE, &limit) != 0)
            ::_exit(4);
        const int claimed = claimName(folder, "new", folder, "free.pdf", none);
        const int results[3] = {r.error, int(r.replaced), claimed};
        ::_exit(::write(answer[1], results, sizeof results) == sizeof results ? 0 : 5);
    }
    ::close(answer[1]);
    int results[3] = {-1, -1, -1};
    const std::size_t got = test::readFromChild(answer[0], results, sizeof results);
    ::close(answer[0]);
    EXPECT_EQ(test::waitForChild(child), 0);
    ASSERT_EQ(got, sizeof results);
    EXPECT_EQ(results[0], EEXIST) << "the older file is not replaced: " << std::strerror(results[0]);
    EXPECT_EQ(results[1], 0);
    EXPECT_EQ(results[2], 0) << "the free name is claimed: " << std::strerror(results[2]);
    EXPECT_EQ(fileBytes(dir.filePath(QStringLiteral("out.pdf"))), QByteArrayLiteral("older"));
    EXPECT_EQ(fileBytes(dir.filePath(QStringLiteral("free.pdf"))), QByteArrayLiteral("new"));
    EXPECT_EQ(entries(dir.path()), (QStringList{QStringLiteral("free.pdf"), QStringLiteral("out.pdf")}));
}

// Without the swap, a lock taken from its name while held (a clearer that
// moved a fresh lock aside for a stale one, and another program's lock put
// at the name meanwhile) guards nothing: the older file is not replaced and
// the new one waits for another name.
TEST(LockTakenWhileHeld, NothingIsReplaced)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString to = dir.filePath(QStringLiteral("out.pdf"));
    ASSERT_TRUE(put(to, QByteArrayLiteral("older")));
    ASSERT_TRUE(put(dir.filePath(QStringLiteral("new")), QByteArrayLiteral("new")));
    const FileIdentity older = lookAt(to).identity;
    const QString lockPath = dir.filePath(QFile::decodeName(lockNameFor("out.pdf")));
    const int folder = ::open(QFile::encodeName(dir.path()).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    FileSystemWays noSwap;
    noSwap.exchange = false;
    MoveHooks hooks;
    hooks.underLock = [&] {
        ASSERT_EQ(::rename(QFile::encodeName(lockPath).constData(),
                           QFile::encodeName(dir.filePath(QStringLiteral("aside"))).constData()),
                  0);
        ASSERT_TRUE(put(lockPath, lockRecord(thisProcessAsHolder()))) << "another program's lock";
    };
    const Move r = moveChecked(folder, "new", "out.pdf", std::nullopt, older, noSwap, nullptr, hooks);
    ::close(folder);
    EXPECT_EQ(r.error, EEXIST) << std::strerror(r.error);
    EXPECT_FALSE(r.replaced);
    EXPECT_EQ(fileBytes(to), QByteArrayLiteral("older"));
    EXPECT_EQ(fileBytes(dir.filePath(QStringLiteral("new"))), QByteArrayLiteral("new"));
    EXPECT_TRUE(QFileInfo::exists(lockPath)) << "the other program's lock stays";
}

// Another program's file put at the name just before the swap comes out of
// it, and is given its name back by a second swap. Where that second swap
// fails, ours keeps the name and the move counts as done: the other file is
// given a name of its own that shows it, " (k)" of that name, never one
// that holds a file; where no such name can be had, it stays under `from`,
// which the move says.
namespace {

struct SwapBackCase
{
    const char *name;
    int swapBack;         // what the swap back answers (0: it is made)
    bool secondTaken;     // a user's file at "… (2).pdf"
    bool longName;        // a name with no room for " (k)"
    int expected;
    const char *displaced; // where the other file went, "" for nowhere, "from" for `from`
};

void PrintTo(const SwapBackCase &c, std::ostream *os)
{
    *os << c.name;
}

class SwapBack : public ::testing::TestWithParam<SwapBackCase>
{
};

} // namespace

TEST_P(SwapBack, LeavesEachFileWhereItIsSaid)
{
    const SwapBackCase &c = GetParam();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray name = c.longName ? QByteArray(251, 'o') + ".pdf" : QByteArray("out.pdf");
    const QString to = dir.filePath(QFile::decodeName(name));
    const QString second = dir.filePath(QStringLiteral("out (2).pdf"));
    ASSERT_TRUE(put(to, QByteArrayLiteral("older")));
    ASSERT_TRUE(put(dir.filePath(QStringLiteral("new")), QByteArrayLiteral("new")));
    if (c.secondTaken) {
        ASSERT_TRUE(put(second, QByteArrayLiteral("the user's")));
    }
    const FileIdentity older = lookAt(to).identity;
    const int folder = ::open(QFile::encodeName(dir.path()).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    MoveHooks hooks;
    hooks.checked = [&] {
        ASSERT_TRUE(put(dir.filePath(QStringLiteral("staged")), QByteArrayLiteral("another program's")));
        ASSERT_EQ(::rename(QFile::encodeName(dir.filePath(QStringLiteral("staged"))).constData(),
                           QFile::encodeName(to).constData()),
                  0);
    };
    int swapBacks = 0;
    hooks.swapBack = [&] {
        ++swapBacks;
        return c.swapBack;
    };
    const Move r = moveChecked(folder, "new", name.constData(), std::nullopt, older, {}, nullptr, hooks);
    ::close(folder);
    EXPECT_EQ(swapBacks, 1);
    EXPECT_EQ(r.error, c.expected) << std::strerror(r.error);
    EXPECT_FALSE(r.replaced);
    if (c.expected != 0) {
        EXPECT_EQ(fileBytes(to), QByteArrayLiteral("another program's"));
        EXPECT_EQ(fileBytes(dir.filePath(QStringLiteral("new"))), QByteArrayLiteral("new"));
        EXPECT_TRUE(r.displaced.isEmpty());
        return;
    }
    EXPECT_EQ(fileBytes(to), QByteArrayLiteral("new")) << "ours has the name";
    EXPECT_EQ(r.displaced, QByteArray(c.displaced == std::string("from") ? "new" : c.displaced));
    EXPECT_EQ(r.displacedHidden, c.displaced == std::string("from"));
    EXPECT_EQ(fileBytes(dir.filePath(QFile::decodeName(r.displaced))), QByteArrayLiteral("another program's"));
    if (c.secondTaken) {
        EXPECT_EQ(fileBytes(second), QByteArrayLiteral("the user's"));
    }
    EXPECT_EQ(entries(dir.path()).size(), 2 + (c.secondTaken ? 1 : 0));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SwapBack,
    ::testing::Values(SwapBackCase{"Made", 0, false, false, EEXIST, ""},
                      SwapBackCase{"FailedAndANameOfItsOwn", EIO, false, false, 0, "out (2).pdf"},
                      SwapBackCase{"FailedAndTheSecondNameTaken", EIO, true, false, 0, "out (3).pdf"},
                      SwapBackCase{"FailedAndNoRoomForACounter", EIO, false, true, 0, "from"}),
    [](const ::testing::TestParamInfo<SwapBackCase> &info) { return std::string(info.param.name); });

// A claim by hard link unlinks the old name only while it still holds the
// file linked: another program's file renamed onto it between the link and
// the unlink keeps that name.
TEST(ClaimByHardLink, UnlinksTheOldNameOnlyWhileItHoldsTheFileLinked)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString from = dir.filePath(QStringLiteral("new"));
    ASSERT_TRUE(put(from, QByteArrayLiteral("new")));
    const int folder = ::open(QFile::encodeName(dir.path()).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    FileSystemWays linksOnly;
    linksOnly.exclusiveRename = false;
    MoveHooks hooks;
    bool linked = false;
    hooks.linked = [&] {
        linked = true;
        ASSERT_TRUE(put(dir.filePath(QStringLiteral("staged")), QByteArrayLiteral("another program's")));
        ASSERT_EQ(::rename(QFile::encodeName(dir.filePath(QStringLiteral("staged"))).constData(),
                           QFile::encodeName(from).constData()),
                  0);
    };
    EXPECT_EQ(claimName(folder, "new", folder, "out.pdf", linksOnly, hooks), 0);
    ::close(folder);
    EXPECT_TRUE(linked);
    EXPECT_EQ(fileBytes(dir.filePath(QStringLiteral("out.pdf"))), QByteArrayLiteral("new"));
    EXPECT_EQ(fileBytes(from), QByteArrayLiteral("another program's"));
}
