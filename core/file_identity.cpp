#include "core/file_identity.h"

#include <QFile>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace quillet {

namespace {

int errorOr(int fallback)
{
    return errno != 0 ? errno : fallback;
}

FileIdentity identityOf(const struct statx &st)
{
    FileIdentity identity;
    // As stat gives it, so that both kinds of look agree.
    identity.device = std::uint64_t(makedev(st.stx_dev_major, st.stx_dev_minor));
    identity.inode = st.stx_ino;
    // Without a birth time, the last change of the content stands in: a
    // rename keeps it, so the file is still known under its new name.
    const struct statx_timestamp &born = (st.stx_mask & STATX_BTIME) ? st.stx_btime : st.stx_mtime;
    identity.bornSeconds = born.tv_sec;
    identity.bornNanoseconds = born.tv_nsec;
    return identity;
}

int statxAt(int folder, const char *name, int flags, struct statx *st, BirthTime birth)
{
    errno = 0;
    const unsigned born = birth == BirthTime::Asked ? STATX_BTIME : 0;
    if (::statx(folder, name, flags | AT_STATX_SYNC_AS_STAT,
                STATX_TYPE | STATX_MODE | STATX_INO | STATX_MTIME | born, st) == 0) {
        // The system may give more than it was asked for.
        if (birth == BirthTime::Dropped)
            st->stx_mask &= ~unsigned(STATX_BTIME);
        return 0;
    }
    return errorOr(EIO);
}

} // namespace

EntryLook lookAt(int folder, const char *name, BirthTime birth)
{
    EntryLook look;
    struct statx st;
    if (const int error = statxAt(folder, name, AT_SYMLINK_NOFOLLOW, &st, birth); error != 0) {
        if (error != ENOENT) {
            look.kind = EntryLook::Kind::Unreadable;
            look.error = error;
        }
        return look;
    }
    look.identity = identityOf(st);
    look.mode = st.stx_mode;
    if (S_ISREG(st.stx_mode))
        look.kind = EntryLook::Kind::File;
    else if (S_ISLNK(st.stx_mode))
        look.kind = EntryLook::Kind::Link;
    else if (S_ISDIR(st.stx_mode))
        look.kind = EntryLook::Kind::Folder;
    else
        look.kind = EntryLook::Kind::Other;
    return look;
}

EntryLook lookAt(const QString &path)
{
    if (path.isEmpty()) {
        EntryLook look;
        look.kind = EntryLook::Kind::Unreadable;
        look.error = ENOENT;
        return look;
    }
    return lookAt(AT_FDCWD, QFile::encodeName(path).constData());
}

std::optional<FileIdentity> identityOfOpenFile(int fd, BirthTime birth)
{
    struct statx st;
    if (statxAt(fd, "", AT_EMPTY_PATH, &st, birth) != 0)
        return std::nullopt;
    return identityOf(st);
}

FileHandle::~FileHandle()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

int openRegularFile(const QByteArray &path)
{
    const int fd = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat st;
    int error = 0;
    if (::fstat(fd, &st) != 0)
        error = errno != 0 ? errno : EIO;
    else if (S_ISDIR(st.st_mode))
        error = EISDIR;
    else if (!S_ISREG(st.st_mode))
        error = EINVAL;
    if (error != 0) {
        ::close(fd);
        errno = error;
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

} // namespace quillet
