#include "core/running_writers.h"

#include "core/process_setup.h"

#include <QByteArray>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <random>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillet::writers {

namespace {

// A record is a file's device and inode, 16 bytes; a list is read in
// blocks, and no further than this (a million files).
constexpr std::size_t kRecord = 16;
constexpr off_t kMaxListBytes = off_t(kRecord) << 20;

std::mutex g_mutex;
int g_list = -1; // this process's own list, locked while it runs

// The folder, made if need be; -1 unless it is a real folder of this
// user's that nobody else can write.
int openFolder()
{
    QByteArray path;
    const char *runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && runtime[0] == '/')
        path = QByteArray(runtime) + "/quillet";
    else
        path = "/tmp/quillet-" + QByteArray::number(qulonglong(::getuid()));
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST)
        return -1;
    const int fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat st;
    if (::fstat(fd, &st) != 0 || st.st_uid != ::getuid() || (st.st_mode & 077) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool isProcessName(const char *name, pid_t *pid)
{
    if (!*name)
        return false;
    long long value = 0;
    for (const char *p = name; *p; ++p) {
        if (*p < '0' || *p > '9' || value > 1'000'000'000)
            return false;
        value = value * 10 + (*p - '0');
    }
    *pid = pid_t(value);
    return true;
}

// Lists kept after their process ended, for the processes that ran beside
// it; after this long nobody needs them.
constexpr time_t kKeepEndedList = 24 * 60 * 60;

// A list whose process is gone, and that nothing was added to for a day.
bool stale(int folder, const char *name, pid_t pid)
{
    if (::kill(pid, 0) == 0 || errno != ESRCH)
        return false;
    const int fd = ::openat(folder, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st;
    const bool old = ::fstat(fd, &st) == 0 && st.st_mtim.tv_sec + kKeepEndedList < ::time(nullptr);
    const bool free = old && ::flock(fd, LOCK_SH | LOCK_NB) == 0;
    ::close(fd);
    return free;
}


bool listHolds(int fd, const FileIdentity &identity)
{
    std::array<unsigned char, kRecord * 256> block;
    off_t read = 0;
    while (read < kMaxListBytes) {
        const ssize_t n = ::pread(fd, block.data(), block.size(), read);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        for (ssize_t at = 0; at + ssize_t(kRecord) <= n; at += ssize_t(kRecord)) {
            std::uint64_t device = 0, inode = 0;
            std::memcpy(&device, block.data() + at, 8);
            std::memcpy(&inode, block.data() + at + 8, 8);
            if (device == identity.device && inode == identity.inode)
                return true;
        }
        read += n - n % ssize_t(kRecord);
        if (n % ssize_t(kRecord) != 0 && std::size_t(n) < block.size())
            return false; // a record being written
    }
    return false;
}

} // namespace

void registerThisProcess()
{
    const std::lock_guard<std::mutex> lock(g_mutex);
    if (g_list >= 0)
        return;
    const int folder = openFolder();
    if (folder < 0)
        return;
    // Lists of processes that are gone.
    if (const int again = ::dup(folder); again >= 0) {
        if (DIR *dir = ::fdopendir(again)) {
            while (const dirent *entry = ::readdir(dir)) {
                pid_t pid = 0;
                if (isProcessName(entry->d_name, &pid) && pid != ::getpid() && stale(folder, entry->d_name, pid))
                    ::unlinkat(folder, entry->d_name, 0);
            }
            ::closedir(dir);
        } else {
            ::close(again);
        }
    }
    // Made and locked under a name of its own, then given the process's
    // name: no other process ever sees it unlocked.
    const QByteArray name = QByteArray::number(qlonglong(::getpid()));
    const QByteArray fresh = "new-" + name + "-" + QByteArray::number(std::random_device()(), 16);
    const int fd = ::openat(folder, fresh.constData(),
                            O_RDWR | O_CREAT | O_EXCL | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::renameat(folder, fresh.constData(), folder, name.constData()) == 0) {
            g_list = fd;
        } else {
            ::unlinkat(folder, fresh.constData(), 0);
            ::close(fd);
        }
    }
    ::close(folder);
}

void noteCommitted(const FileIdentity &identity)
{
    const std::lock_guard<std::mutex> lock(g_mutex);
    if (g_list < 0)
        return;
    unsigned char record[kRecord];
    std::memcpy(record, &identity.device, 8);
    std::memcpy(record + 8, &identity.inode, 8);
    // One small append: it lands whole, or (a full disk) the list just
    // misses this file, which then counts as an earlier run's.
    ssize_t n;
    do {
        n = ::write(g_list, record, sizeof record);
    } while (n < 0 && errno == EINTR);
}

bool writtenByAnotherProcess(const FileIdentity &identity, const std::optional<std::timespec> &since)
{
    const int folder = openFolder();
    if (folder < 0)
        return false;
    bool found = false;
    if (const int again = ::dup(folder); again >= 0) {
        if (DIR *dir = ::fdopendir(again)) {
            while (!found) {
                const dirent *entry = ::readdir(dir);
                if (!entry)
                    break;
                pid_t pid = 0;
                if (!isProcessName(entry->d_name, &pid) || pid == ::getpid())
                    continue;
                const int fd = ::openat(folder, entry->d_name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
                if (fd < 0)
                    continue;
                // A lock that can be had: its writer has ended; it counts if
                // it still wrote while this process ran.
                const bool running = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
                struct stat st;
                const bool besideUs =
                    running || (since && ::fstat(fd, &st) == 0 && notEarlier(st.st_mtim, *since));
                if (besideUs)
                    found = listHolds(fd, identity);
                ::close(fd);
            }
            ::closedir(dir);
        } else {
            ::close(again);
        }
    }
    ::close(folder);
    return found;
}

} // namespace quillet::writers
