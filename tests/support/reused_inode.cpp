#include "support/reused_inode.h"

#include <QFile>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <vector>

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace quillet::test {

namespace {

// ext4 hands out the lowest free number of the folder's group: files that
// get lower numbers, freed by other programs meanwhile, are kept aside until
// the number comes. Past this many, another program holds it: those kept
// are let go, and the attempts begin again a moment later.
constexpr int kKeptAtMost = 4096;
// Far beyond a busy machine's short-lived files; well within a test case's
// time limit.
constexpr std::chrono::seconds kTryingFor{120};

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

// The file systems whose numbers only ever grow: on them no freed number is
// handed on, however long one waits.
const char *freshNumbersFileSystem(const QByteArray &path)
{
    struct statfs fs;
    if (::statfs(path.constData(), &fs) != 0)
        return nullptr;
    switch (static_cast<unsigned long>(fs.f_type)) {
    case TMPFS_MAGIC:
        return "tmpfs";
    case RAMFS_MAGIC:
        return "ramfs";
    case BTRFS_SUPER_MAGIC:
        return "btrfs";
    default:
        return nullptr;
    }
}

std::string systemError(const char *what)
{
    return std::string(what) + ": " + std::strerror(errno);
}

} // namespace

InodeReuse replaceOnTheSameInode(const QString &path, const QByteArray &bytes)
{
    using Outcome = InodeReuse::Outcome;
    const QByteArray native = QFile::encodeName(path);
    if (const char *fs = freshNumbersFileSystem(native))
        return {Outcome::FreshNumbers, std::string("the file system (") + fs + ") never hands a freed inode number on"};
    struct statx old;
    if (::statx(AT_FDCWD, native.constData(), AT_SYMLINK_NOFOLLOW, STATX_INO | STATX_BTIME | STATX_MTIME,
                &old)
        != 0)
        return {Outcome::Failed, systemError("the file to replace cannot be looked at")};
    waitPast(old.stx_mtime);
    if (old.stx_mask & STATX_BTIME)
        waitPast(old.stx_btime);
    if (::unlink(native.constData()) != 0)
        return {Outcome::Failed, systemError("the file to replace cannot be removed")};

    const auto deadline = std::chrono::steady_clock::now() + kTryingFor;
    std::vector<QByteArray> kept;
    const auto letGo = [&kept] {
        for (const QByteArray &file : kept)
            ::unlink(file.constData());
        kept.clear();
    };
    long attempts = 0;
    for (;;) {
        if (!writeNew(native, bytes)) {
            letGo();
            return {Outcome::Failed, systemError("the new file cannot be written")};
        }
        ++attempts;
        struct stat now;
        if (::lstat(native.constData(), &now) != 0) {
            letGo();
            return {Outcome::Failed, systemError("the new file cannot be looked at")};
        }
        if (now.st_ino == old.stx_ino && major(now.st_dev) == old.stx_dev_major
            && minor(now.st_dev) == old.stx_dev_minor) {
            letGo();
            return {Outcome::Reused, {}};
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            ::unlink(native.constData());
            letGo();
            return {Outcome::NotBack, "inode number " + std::to_string(old.stx_ino) + " did not come back in "
                                          + std::to_string(attempts) + " new files over "
                                          + std::to_string(kTryingFor.count())
                                          + " seconds: another program holds it"};
        }
        kept.push_back(native + ".kept-" + QByteArray::number(qint64(kept.size())));
        if (::rename(native.constData(), kept.back().constData()) != 0) {
            kept.pop_back();
            ::unlink(native.constData());
            letGo();
            return {Outcome::Failed, systemError("a new file cannot be kept aside")};
        }
        if (kept.size() >= std::size_t(kKeptAtMost)) {
            letGo();
            const std::timespec pause{0, 50 * 1000000};
            ::nanosleep(&pause, nullptr);
        }
    }
}

} // namespace quillet::test
