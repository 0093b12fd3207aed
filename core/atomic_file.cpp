#include "core/atomic_file.h"

#include "core/error_text.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillet {

namespace {

// Room left in a file name for the suffix of the new file.
constexpr qsizetype kMaxBaseName = 200;
constexpr int kNameAttempts = 100;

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

} // namespace

AtomicFile::AtomicFile(const QString &path)
    : m_path(path), m_target(QFile::encodeName(QFileInfo(path).absoluteFilePath()))
{
}

AtomicFile::~AtomicFile()
{
    if (!m_committed)
        discard();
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

// True (and the failure kept) when the target is a symbolic link, or
// cannot be looked at for another reason than its absence.
bool AtomicFile::targetIsLink()
{
    struct stat st;
    if (::lstat(m_target.constData(), &st) != 0) {
        if (errno == ENOENT)
            return false;
        fail(errno);
        return true;
    }
    if (S_ISLNK(st.st_mode)) {
        failLink();
        return true;
    }
    return false;
}

void AtomicFile::discard()
{
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    if (!m_temporary.isEmpty()) {
        ::unlink(m_temporary.constData());
        m_temporary.clear();
    }
}

bool AtomicFile::open()
{
    if (m_fd >= 0 || m_committed || failed()) {
        fail(EINVAL);
        return false;
    }
    if (m_path.isEmpty()) {
        fail(ENOENT);
        return false;
    }
    struct stat target;
    bool exists = false;
    if (::lstat(m_target.constData(), &target) == 0) {
        exists = true;
        if (S_ISLNK(target.st_mode)) {
            failLink();
            return false;
        }
        if (S_ISDIR(target.st_mode)) {
            fail(EISDIR);
            return false;
        }
        // The file is replaced, not written into; still, one its owner made
        // read-only is left alone.
        if (::faccessat(AT_FDCWD, m_target.constData(), W_OK, AT_EACCESS) != 0) {
            fail(errno);
            return false;
        }
    } else if (errno != ENOENT) {
        fail(errno);
        return false;
    }

    const qsizetype slash = m_target.lastIndexOf('/');
    const QByteArray prefix = m_target.left(slash + 1) + baseName(m_target.mid(slash + 1));
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        const QByteArray name = prefix + randomSuffix();
        const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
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

bool AtomicFile::commit()
{
    if (m_committed) {
        fail(EINVAL);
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
    if (!failed() && !targetIsLink()
        && ::rename(m_temporary.constData(), m_target.constData()) != 0)
        fail(errno);
    if (failed()) {
        discard();
        return false;
    }
    m_temporary.clear();
    m_committed = true;

    // The new name on the disk too. The file is in place already, so a
    // failure here changes nothing that could be undone.
    const qsizetype slash = m_target.lastIndexOf('/');
    const QByteArray folder = slash > 0 ? m_target.left(slash) : QByteArray("/");
    const int dir = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        (void)::fsync(dir);
        ::close(dir);
    }
    return true;
}

void AtomicFile::cancel()
{
    if (!m_committed)
        discard();
}

} // namespace quillet
