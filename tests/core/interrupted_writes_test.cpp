// A write cut short by a signal that ends the program leaves no temporary
// file: the program's own start-up makes SIGTERM, SIGINT and SIGHUP remove
// them, and the program still ends by that signal. Seen on a child process
// killed in the middle of its writes.

#include "core/atomic_file.h"
#include "core/file_identity.h"
#include "core/process_setup.h"
#include "support/child_process.h"
#include "support/file_bytes.h"
#include "support/file_size_limit.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace quillet;
using quillet::test::fileBytes;

namespace {

struct SignalCase
{
    const char *name;
    int signal;
    int writes;                // files being written at once
    bool hangUpIgnored = false; // SIGHUP ignored from the start, as under nohup
};

void PrintTo(const SignalCase &c, std::ostream *os)
{
    *os << c.name;
}

class InterruptedWrite : public ::testing::TestWithParam<SignalCase>
{
};

QStringList entries(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                                  QDir::Name);
}

// In the child: the signals as a new program gets them, the product's
// start-up, then writes that never end. Says "r" on `ready` once every file
// has its bytes, then answers each byte on `asked` with one on `ready`.
[[noreturn]] void writeUntilKilled(const QString &folder, const SignalCase &c, int ready, int asked)
{
    for (const int s : {SIGTERM, SIGINT, SIGHUP})
        std::signal(s, SIG_DFL);
    if (c.hangUpIgnored)
        std::signal(SIGHUP, SIG_IGN);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    setUpProcess();
    std::vector<std::unique_ptr<AtomicFile>> files;
    for (int i = 0; i < c.writes; ++i) {
        files.push_back(std::make_unique<AtomicFile>(folder + QStringLiteral("/out-%1.pdf").arg(i)));
        if (!files.back()->open() || !files.back()->write(QByteArray(100000, 'x')))
            ::_exit(3);
    }
    if (::write(ready, "r", 1) != 1)
        ::_exit(4);
    for (char byte = 0; ::read(asked, &byte, 1) == 1;)
        if (::write(ready, "a", 1) != 1)
            ::_exit(4);
    for (;;)
        ::pause();
}

} // namespace

TEST_P(InterruptedWrite, LeavesNoTemporaryFileAndEndsByTheSignal)
{
    const SignalCase &c = GetParam();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    {
        QFile older(dir.filePath(QStringLiteral("out-0.pdf")));
        ASSERT_TRUE(older.open(QIODevice::WriteOnly));
        older.write("the older file");
    }
    int ready[2];
    int asked[2];
    ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(asked, O_CLOEXEC), 0);
    std::fflush(nullptr);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(ready[0]);
        ::close(asked[1]);
        writeUntilKilled(dir.path(), c, ready[1], asked[0]);
    }
    ::close(ready[1]);
    ::close(asked[0]);
    char said = 0;
    const bool writing = test::readFromChild(ready[0], &said, 1) == 1;
    if (!writing) {
        ::close(ready[0]);
        ::close(asked[1]);
        test::waitForChild(child, nullptr, 0);
        FAIL() << "the child could not write";
    }
    EXPECT_EQ(entries(dir.path()).size(), 1 + c.writes) << "each write has its temporary file";

    if (c.hangUpIgnored) {
        ASSERT_EQ(::kill(child, SIGHUP), 0);
        // A signal it handles would be taken before it answers.
        EXPECT_TRUE(test::writeToChild(asked[1], "?", 1)) << "the ignored hang-up ended the child";
        EXPECT_EQ(test::readFromChild(ready[0], &said, 1), 1u) << "the ignored hang-up ended the child";
        EXPECT_EQ(entries(dir.path()).size(), 1 + c.writes) << "the ignored hang-up removed files";
    }
    ::close(ready[0]);
    ::close(asked[1]);
    ASSERT_EQ(::kill(child, c.signal), 0);
    bool timedOut = false;
    const int status = test::waitForChild(child, &timedOut);
    ASSERT_FALSE(timedOut) << "the signal did not end the child";
    EXPECT_TRUE(status >= 0 && WIFSIGNALED(status) && WTERMSIG(status) == c.signal)
        << "ended with status " << status << ", not by signal " << c.signal;

    EXPECT_EQ(entries(dir.path()), QStringList{QStringLiteral("out-0.pdf")});
    EXPECT_EQ(fileBytes(dir.filePath(QStringLiteral("out-0.pdf"))), QByteArrayLiteral("the older file"));
}

INSTANTIATE_TEST_SUITE_P(
    Signals, InterruptedWrite,
    ::testing::Values(SignalCase{"Terminated", SIGTERM, 1}, SignalCase{"Interrupted", SIGINT, 1},
                      SignalCase{"HungUp", SIGHUP, 1}, SignalCase{"TerminatedDuringThreeWrites", SIGTERM, 3},
                      SignalCase{"HangUpIgnoredThenTerminated", SIGTERM, 2, true}),
    [](const ::testing::TestParamInfo<SignalCase> &info) { return std::string(info.param.name); });

// A signal that comes while the temporary file is being made, before the
// write has any other hold on it, still takes the file along: its name is
// in the table before the create. The signal comes inside the create,
// once the file exists, before the create answers.
TEST(InterruptedCreate, TheTemporaryFileGoesWithTheProcess)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const int end = test::runInChild({}, [&] {
        AtomicFile file(dir.filePath(QStringLiteral("out.pdf")));
        file.createWith([](int folder, const char *name, int flags, mode_t mode) {
            const int fd = ::openat(folder, name, flags, mode);
            ::raise(SIGTERM);
            return fd;
        });
        file.open();
        ADD_FAILURE() << "the signal did not end the child";
    });
    EXPECT_EQ(end, 128 + SIGTERM) << test::childEnd(end);
    EXPECT_EQ(entries(dir.path()), QStringList{});
}

// The handler's slots are given back by every way a write ends: after many
// more writes than it has slots, a signal still takes the temporary file
// of the write in progress along.
namespace {

enum class Ending { Commit, Replace, Cancel };

struct ManyCase
{
    const char *name;
    Ending ending;
};

void PrintTo(const ManyCase &c, std::ostream *os)
{
    *os << c.name;
}

class AfterManyWrites : public ::testing::TestWithParam<ManyCase>
{
};

} // namespace

TEST_P(AfterManyWrites, ASignalStillTakesTheTemporaryFileAlong)
{
    constexpr int kWrites = 70; // more than the handler's slots
    const ManyCase &c = GetParam();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString older = dir.filePath(QStringLiteral("older.pdf"));
    {
        QFile f(older);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("older");
    }
    const int end = test::runInChild({}, [&] {
        for (int i = 0; i < kWrites; ++i) {
            const QString target =
                c.ending == Ending::Replace ? older : dir.filePath(QStringLiteral("out-%1.pdf").arg(i));
            AtomicFile file(target);
            if (c.ending == Ending::Replace) {
                const EntryLook look = lookAt(target);
                ASSERT_EQ(look.kind, EntryLook::Kind::File);
                file.replaceOnly(look.identity);
            }
            ASSERT_TRUE(file.open());
            ASSERT_TRUE(file.write(QByteArray::number(i)));
            if (c.ending == Ending::Cancel)
                file.cancel();
            else
                ASSERT_TRUE(file.commit()) << file.errorString().toStdString();
        }
        AtomicFile last(dir.filePath(QStringLiteral("last.pdf")));
        ASSERT_TRUE(last.open());
        ASSERT_TRUE(last.write(QByteArrayLiteral("cut short")));
        ::raise(SIGTERM);
        ADD_FAILURE() << "the signal did not end the child";
    });
    EXPECT_EQ(end, 128 + SIGTERM) << test::childEnd(end);
    const QStringList left = entries(dir.path());
    EXPECT_EQ(left.filter(QStringLiteral("quillet-temporary")), QStringList{});
    EXPECT_FALSE(left.contains(QStringLiteral("last.pdf")));
    EXPECT_EQ(left.size(), c.ending == Ending::Commit ? 1 + kWrites : 1);
}

INSTANTIATE_TEST_SUITE_P(
    Endings, AfterManyWrites,
    ::testing::Values(ManyCase{"Commits", Ending::Commit}, ManyCase{"Replaces", Ending::Replace},
                      ManyCase{"Cancels", Ending::Cancel}),
    [](const ::testing::TestParamInfo<ManyCase> &info) { return std::string(info.param.name); });

// A signal at each point of a move through the seams: the swap, the rename
// under the lock where there is no swap, the claim by hard link, the swap
// back of a file that was not the one decided on. Whatever point it comes
// at, no file is left under a hidden name, the older file decided on is
// either still at the name or replaced by ours, and another program's file
// put there just before keeps its name (or one of its own that shows it).
namespace {

enum class Point {
    BeforeTheSwap,       // the swap (or the claim) is under way
    AfterTheSwap,        // done, what came out not yet checked
    InsideTheSwapBack,   // another's came out; its swap back is under way
    AfterTheSwapBackFailed, // ours has the name; another's is given a name of its own
    MissingSwap,         // the file system cannot swap: the lock is taken next
    UnderTheLock,        // without the swap: the rename over is next
    BetweenLinkAndUnlink, // a claim by hard link: both names hold ours
    OnAnotherThread,     // the signal goes to another thread while the swap is under way
};

enum class Holds { Older, Ours, Another };

struct MoveSignalCase
{
    const char *name;
    Point point;
    bool anotherJustBefore; // another program puts its file at the name just before the swap
    FileSystemWays ways;
    bool older = true;        // an older file decided on is at the name (else the name is free)
    Holds atTheName;          // what the name holds afterwards
    bool anotherVisible = false; // another's file at "out (2).pdf"
};

void PrintTo(const MoveSignalCase &c, std::ostream *os)
{
    *os << c.name;
}

class InterruptedMove : public ::testing::TestWithParam<MoveSignalCase>
{
};

FileSystemWays withoutSwap()
{
    FileSystemWays ways;
    ways.exchange = false;
    return ways;
}

FileSystemWays withHardLinksOnly()
{
    FileSystemWays ways;
    ways.exclusiveRename = false;
    return ways;
}

bool put(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// Another program's file, put at `path` by a rename, as a writer would.
void anotherProgramPuts(const QString &path)
{
    const QString staged = path + QStringLiteral(".staged");
    if (!put(staged, QByteArrayLiteral("another program's")) || ::rename(QFile::encodeName(staged).constData(),
                                                                          QFile::encodeName(path).constData())
                                                                     != 0)
        std::abort();
}

} // namespace

TEST_P(InterruptedMove, LeavesNoFileUnderAHiddenName)
{
    const MoveSignalCase &c = GetParam();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString target = dir.filePath(QStringLiteral("out.pdf"));
    if (c.older) {
        ASSERT_TRUE(put(target, QByteArrayLiteral("the older file")));
    }
    const EntryLook look = lookAt(target);
    const int end = test::runInChild({}, [&] {
        const auto signal = [] { ::raise(SIGTERM); };
        AtomicFile file(target, AtomicFile::Links::Refuse, c.ways);
        if (c.older)
            file.replaceOnly(look.identity);
        else
            file.claimOnly();
        MoveHooks hooks;
        std::thread other;
        if (c.point == Point::OnAnotherThread) {
            // A thread that takes the signal, as the PDF layer's and Qt's
            // may: its handler runs while this one is still in the swap.
            other = std::thread([] {
                for (;;)
                    ::pause();
            });
            hooks.checked = [&] {
                ::pthread_kill(other.native_handle(), SIGTERM);
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
            };
        } else if (c.anotherJustBefore) {
            hooks.checked = [&] { anotherProgramPuts(target); };
        } else if (c.point == Point::BeforeTheSwap) {
            hooks.checked = signal;
        }
        if (c.point == Point::AfterTheSwap)
            hooks.swapped = signal;
        if (c.point == Point::InsideTheSwapBack)
            hooks.swapBack = [] {
                ::raise(SIGTERM);
                return 0;
            };
        if (c.point == Point::AfterTheSwapBackFailed) {
            hooks.swapBack = [] { return EIO; };
            file.afterRename([](const QString &) { ::raise(SIGTERM); });
        }
        if (c.point == Point::MissingSwap)
            hooks.swapMissing = signal;
        if (c.point == Point::UnderTheLock)
            hooks.underLock = signal;
        if (c.point == Point::BetweenLinkAndUnlink)
            hooks.linked = signal;
        file.setMoveHooks(hooks);
        ASSERT_TRUE(file.open());
        ASSERT_TRUE(file.write(QByteArrayLiteral("ours")));
        file.commit();
        // A signal sent to another thread may be delivered late on a loaded
        // machine: the row then ends as a signal after the move does.
        for (int i = 0; i < 100 && c.point == Point::OnAnotherThread; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ADD_FAILURE() << "the signal did not end the child";
    });
    EXPECT_EQ(end, 128 + SIGTERM) << test::childEnd(end);
    const QStringList left = entries(dir.path());
    EXPECT_EQ(left.filter(QStringLiteral("quillet")), QStringList{}) << left.join(QLatin1Char(' ')).toStdString();
    switch (c.atTheName) {
    case Holds::Older:
        if (c.older) {
            EXPECT_EQ(fileBytes(target), QByteArrayLiteral("the older file"));
        } else {
            EXPECT_FALSE(QFileInfo::exists(target));
        }
        break;
    case Holds::Ours:
        EXPECT_EQ(fileBytes(target), QByteArrayLiteral("ours"));
        break;
    case Holds::Another:
        EXPECT_EQ(fileBytes(target), QByteArrayLiteral("another program's"));
        break;
    }
    if (c.anotherVisible) {
        EXPECT_EQ(fileBytes(dir.filePath(QStringLiteral("out (2).pdf"))), QByteArrayLiteral("another program's"));
    }
    EXPECT_EQ(left.size(), 1 + (c.atTheName == Holds::Older && !c.older ? -1 : 0) + (c.anotherVisible ? 1 : 0))
        << left.join(QLatin1Char(' ')).toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Points, InterruptedMove,
    ::testing::Values(
        MoveSignalCase{"BeforeTheSwap", Point::BeforeTheSwap, false, {}, true, Holds::Older},
        MoveSignalCase{"AfterTheSwap", Point::AfterTheSwap, false, {}, true, Holds::Ours},
        MoveSignalCase{"AfterTheSwapOfAnothersFile", Point::AfterTheSwap, true, {}, true, Holds::Another},
        MoveSignalCase{"InsideTheSwapBack", Point::InsideTheSwapBack, true, {}, true, Holds::Another},
        MoveSignalCase{"AfterTheSwapBackFailed", Point::AfterTheSwapBackFailed, true, {}, true, Holds::Ours,
                       true},
        MoveSignalCase{"OnAnotherThreadDuringTheSwap", Point::OnAnotherThread, false, {}, true, Holds::Ours},
        MoveSignalCase{"WithoutSwapWhileItIsTried", Point::BeforeTheSwap, false, withoutSwap(), true,
                       Holds::Older},
        MoveSignalCase{"WithoutSwapBeforeTheLock", Point::MissingSwap, false, withoutSwap(), true, Holds::Older},
        MoveSignalCase{"WithoutSwapUnderTheLock", Point::UnderTheLock, false, withoutSwap(), true, Holds::Older},
        MoveSignalCase{"ClaimBeforeTheRename", Point::BeforeTheSwap, false, {}, false, Holds::Older},
        MoveSignalCase{"ClaimBetweenLinkAndUnlink", Point::BetweenLinkAndUnlink, false, withHardLinksOnly(),
                       false, Holds::Ours}),
    [](const ::testing::TestParamInfo<MoveSignalCase> &info) { return std::string(info.param.name); });
