// The lock our programs take on a name before they check and replace it
// where the file system cannot do both in one step: a name for it that
// every file system takes and that two names FAT holds for one share, a
// stale lock cleared only by one clearer, and a signal that takes a held
// lock along.

#include "core/atomic_file.h"
#include "core/file_identity.h"
#include "core/name_lock.h"
#include "core/process_setup.h"
#include "support/child_process.h"
#include "support/file_bytes.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <cstdio>
#include <ctime>
#include <functional>
#include <ostream>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace quillet;
using quillet::test::fileBytes;

namespace {

QStringList entries(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                                  QDir::Name);
}

QByteArray repeated(const char *piece, int times)
{
    QByteArray bytes;
    for (int i = 0; i < times; ++i)
        bytes += piece;
    return bytes;
}

// A process number nothing runs under now: a child's, once it has ended.
bool put(const QString &path, const QByteArray &bytes)
{
    return quillet::test::putFileBytes(path, bytes);
}

// A child that starts as the program does (the product's start-up, the
// ending signals at their defaults) and runs body, which ends it; body is
// given the write end of a pipe on which it says when it is ready.
struct Child
{
    pid_t pid = -1;
    int ready = -1; // the pipe's read end
};

Child startChild(const std::function<void(int ready)> &body)
{
    Child child;
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return child;
    std::fflush(nullptr);
    child.pid = ::fork();
    if (child.pid == 0) {
        ::close(ends[0]);
        for (const int s : {SIGTERM, SIGINT, SIGHUP})
            std::signal(s, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        setUpProcess();
        body(ends[1]);
        ::_exit(6);
    }
    ::close(ends[1]);
    if (child.pid < 0)
        ::close(ends[0]);
    else
        child.ready = ends[0];
    return child;
}

// Whether the child said it was ready; one that did not is ended.
bool saidReady(const Child &child)
{
    if (child.pid < 0)
        return false;
    char said = 0;
    const bool ready = test::readFromChild(child.ready, &said, 1) == 1;
    ::close(child.ready);
    if (!ready)
        test::waitForChild(child.pid, nullptr, 0);
    return ready;
}

struct NameCase
{
    const char *name;
    QByteArray target;
};

void PrintTo(const NameCase &c, std::ostream *os)
{
    *os << c.name;
}

class LockName : public ::testing::TestWithParam<NameCase>
{
};

} // namespace

// Whatever the target's length, its lock has a valid name of its own, which
// the file system takes: hidden, marked as ours, whole characters.
TEST_P(LockName, FitsAFileNameAndCanBeMade)
{
    const NameCase &c = GetParam();
    ASSERT_LE(c.target.size(), 255);
    const QByteArray lock = lockNameFor(c.target);
    EXPECT_LE(lock.size(), 255);
    EXPECT_TRUE(lock.startsWith('.'));
    EXPECT_TRUE(lock.contains(".quillet-lock.")) << lock.toStdString();
    if (QString::fromUtf8(c.target).toUtf8() == c.target) {
        EXPECT_EQ(QString::fromUtf8(lock).toUtf8(), lock) << "whole characters";
    }
    EXPECT_FALSE(lock.contains('/'));

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const int folder = ::open(QFile::encodeName(dir.path()).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    {
        const NameLock held(folder, c.target);
        EXPECT_EQ(held.state(), NameLock::State::Held) << std::strerror(held.error());
        EXPECT_EQ(lookAt(folder, lock.constData()).kind, EntryLook::Kind::File) << "under that name";
    }
    EXPECT_EQ(lookAt(folder, lock.constData()).kind, EntryLook::Kind::Missing) << "removed once released";
    EXPECT_EQ(entries(dir.path()), QStringList());
    ::close(folder);
}

INSTANTIATE_TEST_SUITE_P(
    Names, LockName,
    ::testing::Values(NameCase{"Short", "Doc.pdf"},
                      NameCase{"AtTheLimit", repeated("a", 251) + ".pdf"},
                      NameCase{"TwoByteCharactersAtTheLimit", repeated("\xc3\xa9", 125) + "x.pdf"},
                      NameCase{"FourByteCharactersAtTheLimit", repeated("\xf0\x9f\x93\x84", 62) + "x.pdf"},
                      NameCase{"NoUtf8", "Doc\xff\xfe.pdf"}),
    [](const ::testing::TestParamInfo<NameCase> &info) { return std::string(info.param.name); });

// Names FAT and exFAT hold for one file share one lock; any two other
// names have locks of their own, also when they differ only past the part
// of the name the lock shows.
TEST(LockName, IsSharedByNamesThatDifferOnlyInLetterCase)
{
    const std::pair<QByteArray, QByteArray> oneFile[] = {
        {"Doc.pdf", "DOC.PDF"},
        {"\xc3\x84rger.pdf", "\xc3\xa4RGER.pdf"},                     // Ärger, äRGER
        {"\xce\xa3\xce\x97\xce\x9c\xce\x91.pdf", "\xcf\x83\xce\xb7\xce\xbc\xce\xb1.pdf"}, // ΣΗΜΑ, σημα
        {"\xc4\xb1.pdf", "i.pdf"}, // ı and i: exFAT gives both the capital I
    };
    for (const auto &[a, b] : oneFile)
        EXPECT_EQ(lockNameFor(a), lockNameFor(b)) << a.toStdString() << " / " << b.toStdString();

    const QByteArray longA = repeated("a", 250) + "1.pdf";
    const QByteArray longB = repeated("a", 250) + "2.pdf";
    const std::pair<QByteArray, QByteArray> twoFiles[] = {
        {"Doc.pdf", "Doc (2).pdf"},
        {longA, longB},
        {"Doc.pdf", "Doc.pdf "},
    };
    for (const auto &[a, b] : twoFiles)
        EXPECT_NE(lockNameFor(a), lockNameFor(b)) << a.toStdString() << " / " << b.toStdString();
}

// A lock another program holds, and one of a program that has ended: the
// first is waited for and stays, the second is cleared and taken.
namespace {

enum class Maker {
    ThisProcess,        // running: this very program
    AnEndedProcess,     // this user, this machine, its process gone
    AnotherUser,        // and its process gone: not ours to judge
    AnotherMachine,     // likewise
    AnotherPidNamespace, // a container's process numbers mean nothing here
    ItsNumberReused,    // this user, this machine, another process under its number
    AnEarlierBoot,      // this machine before it started again
};

struct HeldCase
{
    const char *name;
    Maker maker;
    NameLock::State expected;
};

void PrintTo(const HeldCase &c, std::ostream *os)
{
    *os << c.name;
}

class LockMadeBefore : public ::testing::TestWithParam<HeldCase>
{
};

QByteArray recordOf(Maker maker)
{
    LockHolder holder = thisProcessAsHolder();
    if (maker != Maker::ThisProcess && maker != Maker::ItsNumberReused)
        holder.pid = test::endedProcess();
    switch (maker) {
    case Maker::AnotherUser:
        holder.user += 1;
        break;
    case Maker::AnotherMachine:
        holder.boot = "0d1b3c3e-5ee1-4b6c-8f4a-9a0e8b7c6d5e";
        holder.machine = "5f0c1e2d3b4a59687766554433221100";
        holder.host = "elsewhere";
        break;
    case Maker::AnotherPidNamespace:
        holder.pidNamespace = "pid:[1]";
        break;
    case Maker::ItsNumberReused:
        holder.started += 1;
        break;
    case Maker::AnEarlierBoot:
        holder.boot = "0d1b3c3e-5ee1-4b6c-8f4a-9a0e8b7c6d5e";
        break;
    default:
        break;
    }
    return lockRecord(holder);
}

} // namespace

TEST_P(LockMadeBefore, IsWaitedForOrClearedWhenItsMakerHasEnded)
{
    const HeldCase &c = GetParam();
    if (c.maker == Maker::AnEarlierBoot && thisProcessAsHolder().machine.isEmpty())
        GTEST_SKIP() << "this machine has no machine id: an earlier boot cannot be told from another machine";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString lockPath = dir.filePath(QFile::decodeName(lockNameFor("out.pdf")));
    const QByteArray record = recordOf(c.maker);
    ASSERT_TRUE(readLockRecord(record)) << "a record this program reads";
    ASSERT_TRUE(put(lockPath, record));
    const int folder = ::open(QFile::encodeName(dir.path()).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    {
        const NameLock lock(folder, "out.pdf");
        EXPECT_EQ(lock.state(), c.expected);
        if (c.expected == NameLock::State::Held)
            EXPECT_EQ(readLockRecord(fileBytes(lockPath)), thisProcessAsHolder()) << "this program's lock now";
        else
            EXPECT_EQ(fileBytes(lockPath), record) << "left as it was";
        EXPECT_EQ(entries(dir.path()).size(), 1) << "nothing else is left";
    }
    ::close(folder);
}

INSTANTIATE_TEST_SUITE_P(
    Makers, LockMadeBefore,
    ::testing::Values(HeldCase{"Running", Maker::ThisProcess, NameLock::State::Taken},
                      HeldCase{"Ended", Maker::AnEndedProcess, NameLock::State::Held},
                      HeldCase{"OfAnotherUser", Maker::AnotherUser, NameLock::State::Taken},
                      HeldCase{"OfAnotherMachine", Maker::AnotherMachine, NameLock::State::Taken},
                      HeldCase{"OfAnotherPidNamespace", Maker::AnotherPidNamespace, NameLock::State::Taken},
                      HeldCase{"ItsNumberReused", Maker::ItsNumberReused, NameLock::State::Held},
                      HeldCase{"BeforeTheMachineStartedAgain", Maker::AnEarlierBoot, NameLock::State::Held}),
    [](const ::testing::TestParamInfo<HeldCase> &info) { return std::string(info.param.name); });

// A lock left without its whole record (its program ended between making it
// and writing it) is cleared once it has been so for a while; one just made,
// whose record may be on its way, is waited for and left as it is.
TEST(UnwrittenLock, IsClearedOnlyOnceItIsOld)
{
    for (const bool old : {true, false}) {
        SCOPED_TRACE(old ? "old" : "just made");
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QString lockPath = dir.filePath(QFile::decodeName(lockNameFor("out.pdf")));
        const QByteArray partial = lockRecord(thisProcessAsHolder()).left(20);
        ASSERT_TRUE(put(lockPath, partial));
        if (old) {
            const std::timespec times[2] = {{0, UTIME_OMIT}, {std::time(nullptr) - 60, 0}};
            ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(lockPath).constData(), times, 0), 0);
        }
        const int folder = ::open(QFile::encodeName(dir.path()).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(folder, 0);
        {
            const NameLock lock(folder, "out.pdf");
            EXPECT_EQ(lock.state(), old ? NameLock::State::Held : NameLock::State::Taken);
            if (old)
                EXPECT_EQ(readLockRecord(fileBytes(lockPath)), thisProcessAsHolder()) << "this program's lock now";
            else
                EXPECT_EQ(fileBytes(lockPath), partial) << "left as it was";
            EXPECT_EQ(entries(dir.path()).size(), 1) << "nothing else is left";
        }
        ::close(folder);
    }
}

// A lock file another user owns is never judged, whatever it says: a whole
// record of this user's ended program, and one left without its record long
// ago, are both waited for and left as they are. Giving the file to another
// user takes root.
TEST(LockOfAnotherUser, IsNeverClearedWhateverItSays)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "not run as root: a file cannot be given to another user (chown)";
    constexpr uid_t kAnotherUser = 65534; // nobody
    for (const bool whole : {true, false}) {
        SCOPED_TRACE(whole ? "a whole record of an ended program" : "an old lock without its record");
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QString lockPath = dir.filePath(QFile::decodeName(lockNameFor("out.pdf")));
        LockHolder holder = thisProcessAsHolder();
        holder.pid = test::endedProcess();
        const QByteArray record = whole ? lockRecord(holder) : QByteArray();
        ASSERT_TRUE(put(lockPath, record));
        const QByteArray path = QFile::encodeName(lockPath);
        ASSERT_EQ(::chown(path.constData(), kAnotherUser, kAnotherUser), 0) << std::strerror(errno);
        if (!whole) {
            const std::timespec times[2] = {{0, UTIME_OMIT}, {std::time(nullptr) - 60, 0}};
            ASSERT_EQ(::utimensat(AT_FDCWD, path.constData(), times, 0), 0);
        }
        const int folder = ::open(QFile::encodeName(dir.path()).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(folder, 0);
        {
            const NameLock lock(folder, "out.pdf");
            EXPECT_EQ(lock.state(), NameLock::State::Taken);
            EXPECT_EQ(fileBytes(lockPath), record) << "left as it was";
            EXPECT_EQ(entries(dir.path()).size(), 1) << "nothing else is left";
        }
        ::close(folder);
        struct stat st;
        ASSERT_EQ(::stat(path.constData(), &st), 0);
        EXPECT_EQ(st.st_uid, kAnotherUser);
    }
}

// Two programs find the same stale lock: the first clears it and a third
// makes a fresh one before the second moves the name aside. The second
// finds the fresh lock under its hidden name, gives it its name back and
// waits: the fresh lock is never removed.
TEST(StaleLock, IsClearedByOneClearerOnlyAndAFreshOneStays)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString lockPath = dir.filePath(QFile::decodeName(lockNameFor("out.pdf")));
    LockHolder ended = thisProcessAsHolder();
    ended.pid = test::endedProcess();
    ASSERT_TRUE(put(lockPath, lockRecord(ended)));
    const QByteArray fresh = lockRecord(thisProcessAsHolder());
    FileIdentity freshIdentity;
    int hooks = 0;
    const auto firstClearerAndAFreshLock = [&] {
        if (hooks++ != 0)
            return;
        ASSERT_TRUE(QFile::remove(lockPath)) << "the first clearer";
        ASSERT_TRUE(put(lockPath, fresh)) << "a third program's fresh lock";
        freshIdentity = lookAt(lockPath).identity;
    };
    const int folder = ::open(QFile::encodeName(dir.path()).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    {
        const NameLock lock(folder, "out.pdf", firstClearerAndAFreshLock);
        EXPECT_EQ(lock.state(), NameLock::State::Taken) << "the fresh lock is waited for";
    }
    ::close(folder);
    EXPECT_EQ(hooks, 1);
    EXPECT_EQ(fileBytes(lockPath), fresh);
    EXPECT_EQ(lookAt(lockPath).identity, freshIdentity) << "the very lock made, at its name";
    EXPECT_EQ(entries(dir.path()).size(), 1) << "nothing left aside";
}

// A lock taken from its name while held (another program judged it, or
// anything else moved it) is not this program's to remove on release: what
// has the name then stays.
TEST(HeldLock, LeavesWhatElseHasItsNameOnRelease)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString lockPath = dir.filePath(QFile::decodeName(lockNameFor("out.pdf")));
    const QByteArray other = lockRecord(thisProcessAsHolder());
    const int folder = ::open(QFile::encodeName(dir.path()).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    {
        const NameLock lock(folder, "out.pdf");
        ASSERT_TRUE(lock.held());
        ASSERT_TRUE(QFile::remove(lockPath));
        ASSERT_TRUE(put(lockPath, other));
    }
    ::close(folder);
    EXPECT_EQ(fileBytes(lockPath), other) << "the other lock stays";
}

// A signal that ends the program while it holds a lock removes the lock
// with its temporary files: the name is not left locked behind it.
TEST(HeldLock, IsRemovedByASignalThatEndsTheProgram)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString lockPath = dir.filePath(QFile::decodeName(lockNameFor("out.pdf")));
    const Child child = startChild([&](int ready) {
        const int folder = ::open(QFile::encodeName(dir.path()).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        const NameLock lock(folder, "out.pdf");
        if (!lock.held() || ::write(ready, "h", 1) != 1)
            ::_exit(3);
        for (;;)
            ::pause();
    });
    if (!saidReady(child))
        FAIL() << "the child could not take the lock";
    EXPECT_TRUE(QFile::exists(lockPath));
    ASSERT_EQ(::kill(child.pid, SIGTERM), 0);
    const int status = test::waitForChild(child.pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    EXPECT_EQ(entries(dir.path()), QStringList()) << "the lock went with the program";
}

// Without the swap, a commit that replaces an older file waits for the
// name's lock, which a running program holds: a signal that ends the program
// meanwhile still takes the temporary file along, and leaves the other
// program's lock and the older file as they were.
TEST(WaitingForALock, ASignalLeavesNoTemporaryFileAndAnotherProgramsLock)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString target = dir.filePath(QStringLiteral("out.pdf"));
    ASSERT_TRUE(put(target, QByteArrayLiteral("older")));
    const FileIdentity older = lookAt(target).identity;
    const QString lockPath = dir.filePath(QFile::decodeName(lockNameFor("out.pdf")));
    const QByteArray record = lockRecord(thisProcessAsHolder()); // this test program: running
    ASSERT_TRUE(put(lockPath, record));
    const Child child = startChild([&](int ready) {
        FileSystemWays noSwap;
        noSwap.exchange = false;
        AtomicFile file(target, AtomicFile::Links::Refuse, noSwap);
        file.replaceOnly(older);
        if (!file.open() || !file.write(QByteArrayLiteral("new")))
            ::_exit(3);
        // Just before the swap is tried, and the lock awaited.
        file.beforeSwap([&] {
            if (::write(ready, "w", 1) != 1)
                ::_exit(4);
        });
        // Waits for the lock again and again, until the signal comes.
        bool done = file.commit();
        while (!done && file.nameTaken())
            done = file.commitAs(QStringLiteral("out.pdf"), older);
        ::_exit(5);
    });
    if (!saidReady(child))
        FAIL() << "the child could not write";
    // While the child waits for the lock.
    const std::timespec pause{0, 200 * 1000 * 1000};
    ::nanosleep(&pause, nullptr);
    ASSERT_EQ(::kill(child.pid, SIGTERM), 0);
    const int status = test::waitForChild(child.pid);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM)
        << "ended by the signal while it waited (status " << status << ")";
    EXPECT_EQ(fileBytes(target), QByteArrayLiteral("older"));
    EXPECT_EQ(fileBytes(lockPath), record) << "the other program's lock stays";
    EXPECT_EQ(entries(dir.path()), (QStringList{QFileInfo(lockPath).fileName(), QStringLiteral("out.pdf")}))
        << "no temporary file is left";
}
