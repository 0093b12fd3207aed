#include "core/atomic_file.h"

#include "core/error_text.h"
#include "core/interrupted_writes.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace quillet {

namespace {

// Random names tried for the temporary file.
constexpr int kTemporaryNameAttempts = 100;
// As the system itself counts links in one path.
constexpr int kMaxLinks = 40;

QString linkRefused()
{
    return QStringLiteral("the file is a symbolic link; it is not written through a link");
}

QString notRegular()
{
    return QStringLiteral("the name is not that of a regular file (a device, a FIFO or a socket); only a "
                          "regular file is replaced");
}

void closeHandle(int &fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

} // namespace

AtomicFile::AtomicFile(const QString &path, Links links, const FileSystemWays &ways)
    : m_path(path), m_links(links), m_ways(ways)
{
}

AtomicFile::~AtomicFile()
{
    if (!m_committed)
        discard();
    closeHandle(m_folderFd);
    closeHandle(m_kept);
}

int AtomicFile::takeHandle()
{
    if (!m_committed)
        return -1;
    const int fd = m_kept;
    m_kept = -1;
    return fd;
}

void AtomicFile::fail(int error, const QString &text)
{
    if (m_error != 0)
        return;
    m_error = error != 0 ? error : EIO;
    m_errorString = text.isEmpty() ? systemErrorText(m_error) : text;
}

QString AtomicFile::errorString() const
{
    if (m_leftover.isEmpty())
        return m_errorString;
    return m_errorString + QStringLiteral("; ") + m_leftover;
}

void AtomicFile::discard()
{
    closeHandle(m_fd);
    closeHandle(m_kept);
    if (!m_temporary.isEmpty() && m_folderFd >= 0
        && ::unlinkat(m_folderFd, m_temporary.constData(), 0) != 0 && errno != ENOENT) {
        // Left behind: the user is told where, so that it can be removed.
        const QString why = systemErrorText(errno);
        const QByteArray path = m_folder == "/" ? m_folder + m_temporary : m_folder + '/' + m_temporary;
        m_leftover = QStringLiteral("the temporary file %1 could not be removed (%2)")
                         .arg(QFile::decodeName(path), why);
    }
    m_note.reset();
    m_temporary.clear();
    m_nameTaken = false;
    m_identity.reset();
}

// Splits the target into its folder and name, following links first when
// asked; false (and the failure kept) when that cannot be done.
bool AtomicFile::resolveTarget()
{
    QByteArray target = QFile::encodeName(QFileInfo(m_path).absoluteFilePath());
    for (int links = 0; m_links == Links::Follow; ++links) {
        struct stat st;
        if (::lstat(target.constData(), &st) != 0 || !S_ISLNK(st.st_mode))
            break;
        if (links == kMaxLinks) {
            fail(ELOOP);
            return false;
        }
        QByteArray pointed(PATH_MAX, '\0');
        const ssize_t n = ::readlink(target.constData(), pointed.data(), pointed.size());
        if (n < 0 || n >= pointed.size()) {
            fail(n < 0 ? errno : ENAMETOOLONG);
            return false;
        }
        pointed.truncate(n);
        // A relative link is read from the link's own folder.
        if (!pointed.startsWith('/'))
            pointed = target.left(target.lastIndexOf('/') + 1) + pointed;
        target = pointed;
    }
    const qsizetype slash = target.lastIndexOf('/');
    m_folder = slash > 0 ? target.left(slash) : QByteArray("/");
    m_name = target.mid(slash + 1);
    if (m_name.isEmpty() || m_name == "." || m_name == "..") {
        fail(EISDIR);
        return false;
    }
    return true;
}

bool AtomicFile::open()
{
    if (m_fd >= 0 || m_committed || failed() || m_folderFd >= 0) {
        fail(EINVAL);
        return false;
    }
    if (m_path.isEmpty()) {
        fail(ENOENT);
        return false;
    }
    if (!resolveTarget())
        return false;
    m_folderFd = ::open(m_folder.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (m_folderFd < 0) {
        fail(errno);
        return false;
    }

    const EntryLook target = lookAt(m_folderFd, m_name.constData());
    if (target.kind == EntryLook::Kind::Unreadable) {
        fail(target.error);
        return false;
    }
    // Only what is to be replaced is checked here; anything else at a name
    // the program picked makes the commit take another name.
    const bool replacing = target.kind != EntryLook::Kind::Missing
                           && (!m_decided || (target.kind == EntryLook::Kind::File && target.identity == m_known));
    if (replacing) {
        if (target.kind == EntryLook::Kind::Link) {
            fail(ELOOP, linkRefused());
            return false;
        }
        if (target.kind == EntryLook::Kind::Folder) {
            fail(EISDIR);
            return false;
        }
        if (target.kind != EntryLook::Kind::File) {
            fail(EINVAL, notRegular());
            return false;
        }
        // The file is replaced, not written into; still, one its owner made
        // read-only is left alone. The mode bits, since the system lets a
        // privileged user write anything.
        if (::faccessat(m_folderFd, m_name.constData(), W_OK, AT_EACCESS) != 0) {
            fail(errno);
            return false;
        }
        if ((target.mode & S_IWUSR) == 0) {
            fail(EACCES);
            return false;
        }
    }

    for (int attempt = 0; attempt < kTemporaryNameAttempts && m_fd < 0; ++attempt) {
        const QByteArray name = temporaryNameFor(m_name);
        // Noted before it exists: a signal during the create takes it along.
        auto noted = std::make_unique<NotedTemporary>(m_folderFd, name.constData());
        constexpr int flags = O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC;
        const int fd = m_create ? m_create(m_folderFd, name.constData(), flags, 0666)
                                : ::openat(m_folderFd, name.constData(), flags, 0666);
        if (fd >= 0) {
            m_fd = fd;
            m_temporary = name;
            noted->setOurs(fd);
            m_note = std::move(noted);
        } else if (errno != EEXIST && errno != EINTR) {
            fail(errno);
            return false;
        }
    }
    if (m_fd < 0) {
        fail(EEXIST);
        return false;
    }
    // The replacement keeps the permissions of the file it replaces. A file
    // system without them (FAT) refuses; the file is still sound.
    if (replacing)
        (void)::fchmod(m_fd, target.mode & 07777);
    return true;
}

bool AtomicFile::write(const char *data, qint64 size)
{
    if (failed())
        return false;
    if (m_fd < 0 || m_synced || size < 0) {
        fail(size < 0 ? EINVAL : EBADF);
        return false;
    }
    // One call takes at most this much on Linux anyway.
    constexpr qint64 kMaxChunk = 1 << 30;
    while (size > 0) {
        const ssize_t n = ::write(m_fd, data, std::size_t(std::min(size, kMaxChunk)));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // No progress and no reason given: never loop on it.
            fail(n < 0 ? errno : EIO);
            return false;
        }
        data += n;
        size -= n;
    }
    return true;
}

int AtomicFile::setAttribute(const char *name, const QByteArray &value)
{
    if (m_fd < 0 || m_synced)
        return EBADF;
    return ::fsetxattr(m_fd, name, value.constData(), std::size_t(value.size()), 0) == 0 ? 0 : errno;
}

bool AtomicFile::finish()
{
    if (m_synced)
        return true;
    if (m_fd < 0)
        fail(EBADF);
    if (!failed()) {
        int result;
        do
            result = ::fsync(m_fd);
        while (result != 0 && errno == EINTR);
        if (result != 0)
            fail(errno);
    }
    // Read from the file's own handle: the identity it keeps under any name.
    if (!failed()) {
        m_identity = identityOfOpenFile(m_fd);
        if (!m_identity)
            fail(EIO);
    }
    // Another handle of the same open file, which the close below leaves
    // open: read access comes from opening it read-write.
    if (!failed() && m_keepHandle) {
        m_kept = ::fcntl(m_fd, F_DUPFD_CLOEXEC, 0);
        if (m_kept < 0)
            fail(errno);
    }
    if (m_fd >= 0) {
        // Closed once, never retried: the descriptor is gone whatever close
        // answers, and an error still means the data may be lost.
        const int result = ::close(m_fd);
        m_fd = -1;
        if (result != 0)
            fail(errno);
    }
    if (failed()) {
        discard();
        return false;
    }
    m_synced = true;
    return true;
}

// Gives the file m_name as decided. A taken name keeps the file for another
// name; any other failure withdraws it.
bool AtomicFile::putInPlace()
{
    if (m_decided) {
        const Move moved = moveChecked(m_folderFd, m_temporary.constData(), m_name.constData(), std::nullopt,
                                       m_known, m_ways, m_note.get(), m_moveHooks);
        if (!moved.leftover.isEmpty())
            m_leftover = moved.leftover;
        if (moved.error == EEXIST) {
            m_nameTaken = true;
            m_error = EEXIST;
            m_errorString = systemErrorText(EEXIST);
            return false;
        }
        if (moved.error != 0) {
            fail(moved.error);
            return false;
        }
        if (!moved.displaced.isEmpty()) {
            // Ours has the name; what came out is another program's.
            const QByteArray path =
                m_folder == "/" ? m_folder + moved.displaced : m_folder + '/' + moved.displaced;
            m_displaced =
                displacedText(QFile::decodeName(m_folder == "/" ? m_folder + m_name : m_folder + '/' + m_name),
                              QFile::decodeName(path), moved.displacedHidden);
            if (moved.displacedHidden)
                m_temporary.clear();
            return true;
        }
        m_replaced = moved.replaced;
        return true;
    }
    const EntryLook there = lookAt(m_folderFd, m_name.constData());
    if (there.kind == EntryLook::Kind::Link)
        fail(ELOOP, linkRefused());
    else if (there.kind == EntryLook::Kind::Other)
        fail(EINVAL, notRegular());
    else if (there.kind == EntryLook::Kind::Unreadable)
        fail(there.error);
    else if (::renameat(m_folderFd, m_temporary.constData(), m_folderFd, m_name.constData()) != 0)
        fail(errno);
    m_replaced = !failed() && there.kind != EntryLook::Kind::Missing;
    return !failed();
}

void AtomicFile::settle()
{
    m_committed = true;
    if (m_afterRename)
        m_afterRename(committedPath());
    m_note.reset();
    m_temporary.clear();
    // The new name on the disk too. The file is in place already, so a
    // failure here changes nothing that could be undone.
    const int dir = ::openat(m_folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        (void)::fsync(dir);
        ::close(dir);
    }
    closeHandle(m_folderFd);
}

bool AtomicFile::commit()
{
    if (m_committed || m_nameTaken) {
        fail(EINVAL);
        discard();
        return false;
    }
    if (!finish())
        return false;
    if (!putInPlace()) {
        if (!m_nameTaken)
            discard();
        return false;
    }
    settle();
    return true;
}

bool AtomicFile::commitAs(const QString &fileName, const std::optional<FileIdentity> &replaceable)
{
    if (!m_nameTaken || m_committed) {
        fail(EINVAL);
        return false;
    }
    const QByteArray name = QFile::encodeName(fileName);
    m_error = 0;
    m_errorString.clear();
    m_nameTaken = false;
    if (name.isEmpty() || name.contains('/') || name == "." || name == "..") {
        fail(EINVAL);
        discard();
        return false;
    }
    m_name = name;
    m_decided = true;
    m_known = replaceable;
    if (!putInPlace()) {
        if (!m_nameTaken)
            discard();
        return false;
    }
    settle();
    return true;
}

QString AtomicFile::committedPath() const
{
    if (!m_committed)
        return QString();
    return QFile::decodeName(m_folder == "/" ? m_folder + m_name : m_folder + '/' + m_name);
}

void AtomicFile::cancel()
{
    if (!m_committed)
        discard();
    closeHandle(m_folderFd);
}

} // namespace quillet
