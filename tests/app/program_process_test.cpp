// The program as a process of its own: what its start-up sets up before the
// first window, seen from outside.

#include "core/running_writers.h"
#include "support/child_process.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <ctime>
#include <optional>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The signals the process ignores, from its status in /proc; none when the
// process or its status line is gone.
std::optional<unsigned long long> ignoredSignals(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return std::nullopt;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("SigIgn:"))
            return line.mid(7).trimmed().toULongLong(nullptr, 16);
    return std::nullopt;
}

// Starts the real program, offscreen, with its settings under `home` and,
// when given, `runtime` as the user's runtime folder.
void startProgram(QProcess &program, const QTemporaryDir &home, const QString &runtime = QString())
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral("cache")));
    if (!runtime.isEmpty())
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    program.setProcessEnvironment(env);
    program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    program.start(QStringLiteral(QUILLET_PROGRAM), {});
}

// The name of a list in `lists` whose lock another process holds: a running
// program's own; empty when there is none. Only a list under its final name
// ("w-"): one being made ("new-") is locked already, before its rename.
QString lockedList(const QString &lists)
{
    for (const QString &name : QDir(lists).entryList(QStringList{QStringLiteral("w-*")},
                                                     QDir::Files | QDir::NoDotAndDotDot)) {
        const int fd = ::open(QFile::encodeName(lists + QLatin1Char('/') + name).constData(),
                              O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            continue;
        const bool locked = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
        ::close(fd);
        if (locked)
            return name;
    }
    return QString();
}

// Waits until the program has made itself known in `lists`, the last of its
// start-up duties, however slow the machine: its list's name, or empty when
// the program ended first.
QString waitForRegistration(QProcess &program, const QString &lists)
{
    const QDeadlineTimer limit(quillet::test::kChildWaitMs);
    for (;;) {
        if (const QString own = lockedList(lists); !own.isEmpty())
            return own;
        if (program.waitForFinished(25) || program.state() != QProcess::Running || limit.hasExpired())
            return QString();
    }
}

// A file-size limit must fail a write, not kill the program: the program
// ignores SIGXFSZ from its start, without anything arranged around it.
TEST(ProgramProcess, IgnoresTheFileSizeSignalFromItsStart)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    QTemporaryDir runtime;
    ASSERT_TRUE(runtime.isValid());
    QProcess program;
    // The child starts with SIGXFSZ at its default, whatever this test
    // process does with it.
    std::signal(SIGXFSZ, SIG_DFL);
    startProgram(program, home, runtime.path());
    ASSERT_TRUE(program.waitForStarted(10000));

    // Once it is known to the others, its start-up has set up the signal.
    const bool registered = !waitForRegistration(program, runtime.filePath(QStringLiteral("quillet"))).isEmpty();
    const unsigned long long bit = 1ULL << (SIGXFSZ - 1);
    const auto mask = ignoredSignals(program.processId());
    const bool ignored = registered && mask && (*mask & bit);
    const bool wasRunning = program.state() == QProcess::Running;
    program.kill();
    program.waitForFinished(10000);
    EXPECT_TRUE(wasRunning) << "the program ended by itself";
    EXPECT_TRUE(ignored) << "SIGXFSZ is not ignored by the running program";
}

// The program makes itself known to the product's other processes as it
// starts, in the user's private runtime folder: a list of its own, locked
// while it runs. Lists that no running process needs go, and nothing planted
// there (a FIFO named like a list) blocks its start.
TEST(ProgramProcess, MakesItselfKnownToTheOtherProcessesFromItsStart)
{
    QTemporaryDir home;
    QTemporaryDir runtime;
    ASSERT_TRUE(home.isValid() && runtime.isValid());
    const QString lists = runtime.filePath(QStringLiteral("quillet"));
    ASSERT_TRUE(QDir().mkdir(lists));
    ASSERT_EQ(::chmod(QFile::encodeName(lists).constData(), 0700), 0);
    ASSERT_EQ(::mkfifo(QFile::encodeName(lists + QStringLiteral("/w-1-planted")).constData(), 0600), 0);
    {
        // A program that ended without its end (killed) and wrote nothing.
        std::timespec now{};
        ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
        const quillet::RunningWriters killed(
            ::open(QFile::encodeName(lists).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC), now);
        ASSERT_TRUE(killed.available());
    }
    const QStringList before = QDir(lists).entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot);
    ASSERT_EQ(before.size(), 2);

    QProcess program;
    startProgram(program, home, runtime.path());
    ASSERT_TRUE(program.waitForStarted(10000));

    // Its list: a regular file whose lock it holds.
    const QString own = waitForRegistration(program, lists);
    // Then the lists nobody needs go, however slow the machine: a program
    // that never removes the dead one fails at the test's time limit.
    const auto entries = [&] {
        return QDir(lists).entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot);
    };
    const QDeadlineTimer limit(quillet::test::kChildWaitMs);
    while (entries().size() > 2 && !program.waitForFinished(25) && program.state() == QProcess::Running
           && !limit.hasExpired()) {
    }
    const QStringList after = entries();
    const bool wasRunning = program.state() == QProcess::Running;
    program.kill();
    program.waitForFinished(10000);
    ASSERT_TRUE(wasRunning) << "the program ended by itself";
    EXPECT_TRUE(own.startsWith(QStringLiteral("w-"))) << own.toStdString();
    EXPECT_TRUE(after.contains(QStringLiteral("w-1-planted"))) << "what others planted is left alone";
    EXPECT_EQ(after.size(), 2) << "the ended program's empty list went: "
                               << after.join(QLatin1Char(' ')).toStdString();
}

} // namespace
