// What the product's processes know of each other's files: a file another
// Quillet committed counts as its work while that process runs, and after
// it ends only for a process that ran beside it.

#include "core/atomic_file.h"
#include "core/process_setup.h"
#include "core/running_writers.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <ctime>

#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

using namespace quillet;

namespace {

std::timespec nowCoarse()
{
    std::timespec t{};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &t);
    return t;
}

TEST(RunningWriters, AFileIsAnotherProcesssWorkWhileItRunsOrRanBesideUs)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = QDir(dir.path()).filePath(QStringLiteral("written.pdf"));
    const std::timespec before = nowCoarse();
    ::usleep(20000);

    int ready[2], finish[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(finish), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Another Quillet: set up as the program is, then one file written.
        setUpProcess();
        AtomicFile file(path);
        const bool ok = file.open() && file.write(QByteArray("%PDF-1.7\n")) && file.commit();
        const char c = ok ? 'y' : 'n';
        [[maybe_unused]] auto w = ::write(ready[1], &c, 1);
        char wait;
        [[maybe_unused]] auto r = ::read(finish[0], &wait, 1);
        ::_exit(0);
    }
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ASSERT_EQ(c, 'y');
    const auto status = regularFileStatus(path);
    ASSERT_TRUE(status);

    // While it runs: its work, whenever this process began.
    EXPECT_TRUE(writers::writtenByAnotherProcess(status->identity, std::nullopt));
    EXPECT_TRUE(writers::writtenByAnotherProcess(status->identity, nowCoarse()));
    EXPECT_FALSE(writers::writtenByAnotherProcess(FileIdentity{status->identity.device, status->identity.inode + 1},
                                                  std::nullopt));

    ASSERT_EQ(::write(finish[1], "x", 1), 1);
    int exit = 0;
    ASSERT_EQ(::waitpid(child, &exit, 0), child);
    ::usleep(20000); // past the coarse clock's tick of its last write
    // Ended: its work still for a process that ran while it wrote, an
    // earlier run's file for one that began after it.
    EXPECT_TRUE(writers::writtenByAnotherProcess(status->identity, before));
    EXPECT_FALSE(writers::writtenByAnotherProcess(status->identity, nowCoarse()));
    EXPECT_FALSE(writers::writtenByAnotherProcess(status->identity, std::nullopt));
    for (int fd : {ready[0], ready[1], finish[0], finish[1]})
        ::close(fd);
}

} // namespace
