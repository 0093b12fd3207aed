#include "core/atomic_file.h"

#include "core/error_text.h"
#include "core/running_writers.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <set>
#include <utility>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillet {

namespace {

// Room left in a file name for the suffix of the new file.
constexpr qsizetype kMaxBaseName = 200;
constexpr int kNameAttempts = 100;
// As the system itself counts links in one path.
constexpr int kMaxLinks = 40;

// ".<12 random letters or digits>": unpredictable, so no one can place a
// file or link of that name ahead of us (O_EXCL refuses it anyway).
QByteArray randomSuffix()
{
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    QByteArray suffix(".");
    QRandomGenerator *random = QRandomGenerator::system();
    for (int i = 0; i < 12; ++i)
        suffix += kAlphabet[random->bounded(int(sizeof kAlphabet - 1))];
    return suffix;
}

// The target's name, cut to leave room for the suffix, at a character's
// boundary.
QByteArray baseName(const QByteArray &name)
{
    if (name.size() <= kMaxBaseName)
        return name;
    qsizetype end = kMaxBaseName;
    while (end > 0 && (std::uint8_t(name[end]) & 0xC0) == 0x80)
        --end;
    return name.left(end);
}

FileIdentity identityOf(const struct stat &st)
{
    return FileIdentity{std::uint64_t(st.st_dev), std::uint64_t(st.st_ino)};
}

// The files this process committed. One entry per file written: it grows
// with the work done, never with what a file holds.
std::mutex g_writtenMutex;
std::set<std::pair<std::uint64_t, std::uint64_t>> g_written;

void noteWritten(const FileIdentity &identity)
{
    const std::lock_guard<std::mutex> lock(g_writtenMutex);
    g_written.insert({identity.device, identity.inode});
    writers::noteCommitted(identity);
}

} // namespace

std::optional<FileStatus> regularFileStatus(const QString &path)
{
    struct stat st;
    if (path.isEmpty() || ::lstat(QFile::encodeName(path).constData(), &st) != 0
        || !S_ISREG(st.st_mode))
        return std::nullopt;
    return FileStatus{identityOf(st), st.st_ctim};
}

int renameNoReplace(int fromFolder, const char *from, int toFolder, const char *to)
{
    errno = 0;
    if (::renameat2(fromFolder, from, toFolder, to, RENAME_NOREPLACE) == 0)
        return 0;
    const int error = errno != 0 ? errno : EIO;
    if (error != EINVAL && error != ENOSYS)
        return error;
    // A file system without the exclusive rename: a hard link refuses a
    // taken name as well.
    errno = 0;
    if (::linkat(fromFolder, from, toFolder, to, 0) == 0) {
        ::unlinkat(fromFolder, from, 0);
        return 0;
    }
    return errno != 0 ? errno : EIO;
}

bool writtenByThisProcess(const FileIdentity &identity)
{
    const std::lock_guard<std::mutex> lock(g_writtenMutex);
    return g_written.count({identity.device, identity.inode}) != 0;
}

AtomicFile::AtomicFile(const QString &path, Links links) : m_path(path), m_links(links)
{
}

AtomicFile::~AtomicFile()
{
    if (!m_committed)
        discard();
    closeFolder();
}

void AtomicFile::fail(int error)
{
    if (m_error != 0)
        return;
    m_error = error != 0 ? error : EIO;
    m_errorString = systemErrorText(m_error);
}

void AtomicFile::failLink()
{
    if (m_error != 0)
        return;
    m_error = ELOOP;
    m_errorString = QStringLiteral("the file is a symbolic link; it is not written through a link");
}

void AtomicFile::closeFolder()
{
    if (m_folderFd >= 0) {
        ::close(m_folderFd);
        m_folderFd = -1;
    }
}

void AtomicFile::discard()
{
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    if (!m_temporary.isEmpty() && m_folderFd >= 0)
        ::unlinkat(m_folderFd, m_temporary.constData(), 0);
    m_temporary.clear();
    m_nameTaken = false;
}

// Splits the target into its folder and name, following links first when
// asked; false (and the failure kept) when that cannot be done.
bool AtomicFile::resolveTarget()
{
    QByteArray target = QFile::encodeName(QFileInfo(m_path).absoluteFilePath());
    if (m_links == Links::Follow) {
        for (int links = 0;; ++links) {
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

    struct stat target;
    bool exists = false;
    if (::fstatat(m_folderFd, m_name.constData(), &target, AT_SYMLINK_NOFOLLOW) == 0) {
        // A name to claim, or a file that is not the one to replace: the
        // commit takes another name, whatever is there.
        const bool replacing = m_replace == Replace::Any
                               || (m_replace == Replace::Known && identityOf(target) == m_known);
        if (replacing) {
            exists = true;
            if (S_ISLNK(target.st_mode)) {
                failLink();
                return false;
            }
            if (S_ISDIR(target.st_mode)) {
                fail(EISDIR);
                return false;
            }
            // The file is replaced, not written into; still, one its owner
            // made read-only is left alone. The mode bits, since the system
            // lets a privileged user write anything.
            if (::faccessat(m_folderFd, m_name.constData(), W_OK, AT_EACCESS) != 0) {
                fail(errno);
                return false;
            }
            if ((target.st_mode & S_IWUSR) == 0) {
                fail(EACCES);
                return false;
            }
        }
    } else if (errno != ENOENT) {
        fail(errno);
        return false;
    }

    const QByteArray prefix = baseName(m_name);
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        const QByteArray name = prefix + randomSuffix();
        const int fd =
            ::openat(m_folderFd, name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            m_fd = fd;
            m_temporary = name;
            break;
        }
        if (errno != EEXIST && errno != EINTR) {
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
    if (exists)
        (void)::fchmod(m_fd, target.st_mode & 07777);
    return true;
}

bool AtomicFile::write(const char *data, qint64 size)
{
    if (failed())
        return false;
    if (m_fd < 0) {
        fail(EBADF);
        return false;
    }
    if (size < 0) {
        fail(EINVAL);
        return false;
    }
    // One call takes at most this much on Linux anyway.
    constexpr qint64 kMaxChunk = 1 << 30;
    while (size > 0) {
        const ssize_t n = ::write(m_fd, data, std::size_t(std::min(size, kMaxChunk)));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            fail(errno);
            return false;
        }
        if (n == 0) {
            // No progress and no reason given: never loop on it.
            fail(EIO);
            return false;
        }
        data += n;
        size -= n;
    }
    return true;
}

// Renames the new file to m_name as m_replace allows. On a taken name the
// new file stays for another name; on any other failure it goes.
bool AtomicFile::putInPlace()
{
    const char *from = m_temporary.constData();
    const char *to = m_name.constData();
    struct stat there;
    const bool present = ::fstatat(m_folderFd, to, &there, AT_SYMLINK_NOFOLLOW) == 0;
    if (!present && errno != ENOENT) {
        fail(errno);
        return false;
    }

    bool replace = false;
    switch (m_replace) {
    case Replace::Any:
        if (present && S_ISLNK(there.st_mode)) {
            failLink();
            return false;
        }
        replace = true;
        break;
    case Replace::Known:
        // Between this look and the rename another program could still put a
        // file there; that window is as short as two system calls.
        replace = present && S_ISREG(there.st_mode) && identityOf(there) == m_known;
        break;
    case Replace::Nothing:
        break;
    }

    int error = 0;
    if (replace)
        error = ::renameat(m_folderFd, from, m_folderFd, to) == 0 ? 0 : errno;
    else
        error = renameNoReplace(m_folderFd, from, m_folderFd, to);
    if (error != 0) {
        if (!replace && error == EEXIST) {
            m_nameTaken = true;
            m_error = EEXIST;
            m_errorString = systemErrorText(EEXIST);
            return false;
        }
        fail(error);
        return false;
    }
    m_replaced = replace && present;
    return true;
}

void AtomicFile::settle()
{
    m_committed = true;
    m_temporary.clear();
    struct stat st;
    if (::fstatat(m_folderFd, m_name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0)
        noteWritten(identityOf(st));
    // The new name on the disk too. The file is in place already, so a
    // failure here changes nothing that could be undone.
    const int dir = ::openat(m_folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        (void)::fsync(dir);
        ::close(dir);
    }
    closeFolder();
}

bool AtomicFile::commit()
{
    if (m_committed || m_nameTaken) {
        fail(EINVAL);
        discard();
        return false;
    }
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
    if (m_fd >= 0) {
        // Closed once, never retried: the descriptor is gone whatever close
        // answers, and an error still means the data may be lost.
        const int result = ::close(m_fd);
        m_fd = -1;
        if (result != 0)
            fail(errno);
    }
    if (failed() || !putInPlace()) {
        if (!m_nameTaken)
            discard();
        return false;
    }
    settle();
    return true;
}

bool AtomicFile::commitAs(const QString &fileName)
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
    m_replace = Replace::Nothing;
    // commit() has synced and closed the file already.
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
    closeFolder();
}

} // namespace quillet
