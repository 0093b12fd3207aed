/*
 * Reads what the system knows of a name or an open handle through statx, and turns it into an
 * EntryLook or a FileIdentity. Every read passes through statxAt, which asks for the birth time
 * unless it is dropped. It then passes through identityOf, which falls back to the modification
 * time and applies any renumbering a live RenumberedIdentities has published in a shared atomic
 * pointer. Helpers for whole writes and regular-file opens sit alongside.
 */
#include "core/file_identity.h"

#include <QFile>

#include <atomic>
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace quillet {

namespace {

// 0, or the system's error number.
int statxAt(int folder, const char *name, int flags, BirthTime birth, struct statx *st)
{
    // Cleared first so that a failing call that leaves errno at 0 is still reported, as EIO.
    errno = 0;
    const unsigned asked = STATX_TYPE | STATX_MODE | STATX_INO | STATX_MTIME
                           | (birth == BirthTime::Asked ? STATX_BTIME : 0u);
    if (::statx(folder, name, flags | AT_STATX_SYNC_AS_STAT, asked, st) != 0)
        return errno != 0 ? errno : EIO;
    if (birth == BirthTime::Dropped)
        st->stx_mask &= ~unsigned(STATX_BTIME); // the system may give more than asked
    return 0;
}

// The tests' renumbering, when one is set. A plain load when none is, as in
// the program: safe in a signal handler.
std::atomic<const std::function<FileIdentity(const FileIdentity &)> *> g_renumbered{nullptr};

FileIdentity identityOf(const struct statx &st)
{
    // Where the file system gave no birth time, or it was dropped, the modification time fills
    // both born fields.
    const struct statx_timestamp &born = (st.stx_mask & STATX_BTIME) ? st.stx_btime : st.stx_mtime;
    // The device as stat gives it, so that both kinds of look agree.
    const FileIdentity identity{std::uint64_t(makedev(st.stx_dev_major, st.stx_dev_minor)), st.stx_ino,
                                born.tv_sec, born.tv_nsec};
    // Acquire pairs with the constructor's release store, so a published function is seen whole.
    const auto *renumbered = g_renumbered.load(std::memory_order_acquire);
    return renumbered ? (*renumbered)(identity) : identity;
}

} // namespace

EntryLook lookAt(int folder, const char *name, BirthTime birth)
{
    EntryLook look;
    struct statx st;
    if (const int error = statxAt(folder, name, AT_SYMLINK_NOFOLLOW, birth, &st); error != 0) {
        // A missing name keeps kind Missing with error 0; any other failure is Unreadable with its
        // number.
        if (error != ENOENT) {
            look.kind = EntryLook::Kind::Unreadable;
            look.error = error;
        }
        return look;
    }
    look.identity = identityOf(st);
    look.mode = st.stx_mode;
    look.kind = S_ISREG(st.stx_mode)   ? EntryLook::Kind::File
                : S_ISLNK(st.stx_mode) ? EntryLook::Kind::Link
                : S_ISDIR(st.stx_mode) ? EntryLook::Kind::Folder
                                       : EntryLook::Kind::Other;
    return look;
}

EntryLook lookAt(const QString &path)
{
    // An empty path is answered as Unreadable with ENOENT, never as Missing, without asking the
    // system.
    if (!path.isEmpty())
        return lookAt(AT_FDCWD, QFile::encodeName(path).constData());
    EntryLook look;
    look.kind = EntryLook::Kind::Unreadable;
    look.error = ENOENT;
    return look;
}

std::optional<FileIdentity> identityOfOpenFile(int fd, BirthTime birth)
{
    struct statx st;
    // An empty name with AT_EMPTY_PATH describes the handle itself, which is how an O_PATH handle
    // can be read too.
    if (statxAt(fd, "", AT_EMPTY_PATH, birth, &st) != 0)
        return std::nullopt;
    return identityOf(st);
}

RenumberedIdentities::RenumberedIdentities(std::function<FileIdentity(const FileIdentity &)> renumbered)
    : m_renumbered(std::move(renumbered))
{
    g_renumbered.store(m_renumbered ? &m_renumbered : nullptr, std::memory_order_release);
}

RenumberedIdentities::~RenumberedIdentities()
{
    g_renumbered.store(nullptr, std::memory_order_release);
}

FileHandle::~FileHandle()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool writeAll(int fd, const void *data, std::size_t size)
{
    const auto *bytes = static_cast<const char *>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, bytes, size);
        if (n < 0 && errno == EINTR)
            continue;
        // A write that takes nothing would leave size unchanged and loop for ever, so it fails
        // with EIO.
        if (n == 0)
            errno = EIO;
        if (n <= 0)
            return false;
        // A partial write moves on: 10 bytes with 4 taken leaves 6, written next from the fifth
        // byte.
        bytes += n;
        size -= std::size_t(n);
    }
    return true;
}

int regularFileError(int fd)
{
    struct stat st;
    if (::fstat(fd, &st) != 0)
        return errno != 0 ? errno : EIO;
    return S_ISREG(st.st_mode) ? 0 : S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
}

int openRegularFile(const QByteArray &path)
{
    const int fd = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    if (const int error = regularFileError(fd); error != 0) {
        ::close(fd);
        errno = error;
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

} // namespace quillet
