#include "support/reused_inode.h"

#include <QFile>

#include <cerrno>
#include <ctime>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace quillet::test {

namespace {

// ext4 hands out the lowest free number of the folder's group: files that
// get lower numbers, freed by other programs meanwhile, are kept aside until
// the number comes.
constexpr int kAttempts = 4096;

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
    if (::unlink(native.constData()) != 0)
        return false;
    std::vector<QByteArray> held;
    bool reused = false;
    for (int attempt = 0; attempt < kAttempts && !reused; ++attempt) {
        if (!writeNew(native, bytes))
            break;
        struct stat now;
        if (::lstat(native.constData(), &now) != 0)
            break;
        reused = now.st_ino == old.stx_ino && major(now.st_dev) == old.stx_dev_major
                 && minor(now.st_dev) == old.stx_dev_minor;
        if (!reused) {
            held.push_back(native + ".held-" + QByteArray::number(attempt));
            if (::rename(native.constData(), held.back().constData()) != 0)
                break;
        }
    }
    for (const QByteArray &file : held)
        ::unlink(file.constData());
    return reused;
}

} // namespace quillet::test
