#include "support/reused_inode.h"

#include <QFile>

#include <cerrno>
#include <ctime>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace quillet::test {

namespace {

// ext4 hands a freed number to the next new file of its group at once; with
// other programs making files there too, one of theirs may hold it a while.
constexpr int kAttempts = 2000;

// Waits until the coarse clock, which file times come from, is past `t`.
void waitPast(const statx_timestamp &t)
{
    for (;;) {
        std::timespec now{};
        ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
        if (now.tv_sec > t.tv_sec || (now.tv_sec == t.tv_sec && now.tv_nsec > long(t.tv_nsec)))
            return;
        const std::timespec pause{0, 1000000};
        ::nanosleep(&pause, nullptr);
    }
}

bool writeNew(const QByteArray &path, const QByteArray &bytes)
{
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    const bool written = ::write(fd, bytes.constData(), std::size_t(bytes.size())) == bytes.size();
    return ::close(fd) == 0 && written;
}

} // namespace

bool replaceOnTheSameInode(const QString &path, const QByteArray &bytes)
{
    const QByteArray native = QFile::encodeName(path);
    struct statx old;
    if (::statx(AT_FDCWD, native.constData(), AT_SYMLINK_NOFOLLOW, STATX_INO | STATX_BTIME | STATX_MTIME,
                &old)
        != 0)
        return false;
    waitPast(old.stx_mtime);
    if (old.stx_mask & STATX_BTIME)
        waitPast(old.stx_btime);
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        if (::unlink(native.constData()) != 0 || !writeNew(native, bytes))
            return false;
        struct stat now;
        if (::lstat(native.constData(), &now) != 0)
            return false;
        if (now.st_ino == old.stx_ino && major(now.st_dev) == old.stx_dev_major
            && minor(now.st_dev) == old.stx_dev_minor)
            return true;
        const std::timespec pause{0, 1000000};
        ::nanosleep(&pause, nullptr);
    }
    return false;
}

} // namespace quillet::test
