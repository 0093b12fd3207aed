// The program as a process of its own: what its start-up sets up before the
// first window, seen from outside.

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <optional>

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

// A file-size limit must fail a write, not kill the program: the program
// ignores SIGXFSZ from its start, without anything arranged around it.
TEST(ProgramProcess, IgnoresTheFileSizeSignalFromItsStart)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
    program.setProcessEnvironment(env);
    program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The child starts with SIGXFSZ at its default, whatever this test
    // process does with it.
    std::signal(SIGXFSZ, SIG_DFL);
    program.start(QStringLiteral(QUILLET_PROGRAM), {});
    ASSERT_TRUE(program.waitForStarted(10000));

    const unsigned long long bit = 1ULL << (SIGXFSZ - 1);
    bool ignored = false;
    for (int i = 0; i < 400 && !ignored && program.state() == QProcess::Running; ++i) {
        const auto mask = ignoredSignals(program.processId());
        ignored = mask && (*mask & bit);
        if (!ignored)
            QThread::msleep(25);
    }
    const bool wasRunning = program.state() == QProcess::Running;
    program.kill();
    program.waitForFinished(10000);
    EXPECT_TRUE(wasRunning) << "the program ended by itself";
    EXPECT_TRUE(ignored) << "SIGXFSZ is not ignored by the running program";
}

} // namespace
