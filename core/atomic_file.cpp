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
#include <unistd.h>

namespace quillet {

namespace {

// Random names tried for the temporary file.
constexpr int kTemporaryNameAttempts = 100;
// As the system itself counts links in one path.
constexpr int kMaxLinks = 40;

} // namespace

AtomicFile::AtomicFile(const QString &path, Links links) : m_path(path), m_links(links)
{
}

AtomicFile::~AtomicFile()
{
    if (!m_committed)
        discard();
    closeFolder();
    closeKept();
}

int AtomicFile::takeHandle()
{
    if (!m_committed)
        return -1;
    const int fd = m_kept;
    m_kept = -1;
    return fd;
}

void AtomicFile::closeKept()
{
    if (m_kept >= 0) {
        ::close(m_kept);
        m_kept = -1;
    }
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

void AtomicFile::failNotRegular()
{
    if (m_error != 0)
        return;
    m_error = EINVAL;
    m_errorString = QStringLiteral("the name is not that of a regular file (a device, a FIFO or a "
                                   "socket); only a regular file is replaced");
}

QString AtomicFile::errorString() const
{
    if (m_leftover.isEmpty())
        return m_errorString;
    return m_errorString + QStringLiteral("; ") + m_leftover;
}

// While the new file has its hidden name, a signal that ends the process
// removes it.
void AtomicFile::track()
{
    if (m_tracked < 0 && !m_temporary.isEmpty() && m_folderFd >= 0)
        m_tracked = noteTemporaryFile(m_folderFd, m_temporary.constData());
}

void AtomicFile::untrack()
{
    forgetTemporaryFile(m_tracked);
    m_tracked = -1;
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
    closeKept();
    if (!m_temporary.isEmpty() && m_folderFd >= 0
        && ::unlinkat(m_folderFd, m_temporary.constData(), 0) != 0 && errno != ENOENT) {
        // Left behind: the user is told where, so that it can be removed.
        const QString why = systemErrorText(errno);
        const QByteArray path = m_folder == "/" ? m_folder + m_temporary : m_folder + '/' + m_temporary;
        m_leftover = QStringLiteral("the temporary file %1 could not be removed (%2)")
                         .arg(QFile::decodeName(path), why);
    }
    untrack();
    m_temporary.clear();
    m_nameTaken = false;
    // It never showed: whoever was told of it hears it is not ours after all.
    if (m_recorded && m_withdraw && m_newIdentity) {
        // Also from the destructor: nothing may escape it.
        try {
            m_withdraw(*m_newIdentity);
        } catch (...) {
        }
    }
    m_recorded = false;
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

    const EntryLook target = lookAt(m_folderFd, m_name.constData());
    if (target.kind == EntryLook::Kind::Unreadable) {
        fail(target.error);
        return false;
    }
    bool exists = false;
    // A name to claim, or a file that is not the one to replace: the commit
    // takes another name, whatever is there.
    const bool replacing =
        target.kind != EntryLook::Kind::Missing
        && (m_replace == Replace::Any
            || (m_replace == Replace::Known && target.kind == EntryLook::Kind::File
                && target.identity == m_known));
    if (replacing) {
        switch (target.kind) {
        case EntryLook::Kind::Link:
            failLink();
            return false;
        case EntryLook::Kind::Folder:
            fail(EISDIR);
            return false;
        case EntryLook::Kind::File:
            break;
        default:
            failNotRegular();
            return false;
        }
        exists = true;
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

    for (int attempt = 0; attempt < kTemporaryNameAttempts; ++attempt) {
        const QByteArray name = temporaryNameFor(m_name);
        // Noted before it exists: a signal during the create takes it along.
        NotedTemporary noted(m_folderFd, name.constData());
        const int fd =
            ::openat(m_folderFd, name.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            if (m_afterTemporaryMade)
                m_afterTemporaryMade();
            m_fd = fd;
            m_temporary = name;
            m_tracked = noted.release();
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
        (void)::fchmod(m_fd, target.mode & 07777);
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

// The name was taken: the new file stays for commitAs().
bool AtomicFile::nameWasTaken()
{
    m_nameTaken = true;
    m_error = EEXIST;
    m_errorString = systemErrorText(EEXIST);
    return false;
}

// Claims m_name for the new file only while nothing has it.
bool AtomicFile::claimFree()
{
    const int error =
        renameNoReplace(m_folderFd, m_temporary.constData(), m_folderFd, m_name.constData());
    if (error == EEXIST)
        return nameWasTaken();
    if (error != 0) {
        fail(error);
        return false;
    }
    m_replaced = false;
    return true;
}

// Puts the new file in place of the file m_known, and of nothing else
// (replaceFile); another program's file that took the name meanwhile keeps
// it, and the new file waits for another name.
bool AtomicFile::replaceKnown()
{
    // From the swap on, the hidden name may hold the file that had the name,
    // which a signal must not remove. Without the swap it holds the new file
    // until the rename, while the name's lock is awaited too: noted again.
    const Replacement result = replaceFile(
        m_folderFd, m_temporary.constData(), m_name.constData(), m_known,
        [this] {
            if (m_beforeSwap)
                m_beforeSwap();
            untrack();
        },
        m_afterSwap, {}, [this] { track(); });
    if (!result.leftover.isEmpty())
        m_leftover = result.leftover;
    if (result.fromHoldsAnother) {
        // The new file stays in place; what came out keeps the hidden name,
        // which the message gives, and is not ours to remove.
        m_temporary.clear();
        fail(result.error);
        return false;
    }
    if (result.error != 0) {
        // The hidden name holds the new file again.
        track();
        if (result.error == EEXIST)
            return nameWasTaken();
        fail(result.error);
        return false;
    }
    m_temporary.clear();
    m_replaced = result.replaced;
    return true;
}

// Renames the new file to m_name as m_replace allows. On a taken name the
// new file stays for another name; on any other failure it goes.
bool AtomicFile::putInPlace()
{
    switch (m_replace) {
    case Replace::Nothing:
        return claimFree();
    case Replace::Known:
        return replaceKnown();
    case Replace::Any:
        break;
    }
    const EntryLook there = lookAt(m_folderFd, m_name.constData());
    switch (there.kind) {
    case EntryLook::Kind::Link:
        failLink();
        return false;
    case EntryLook::Kind::Other:
        failNotRegular();
        return false;
    case EntryLook::Kind::Unreadable:
        fail(there.error);
        return false;
    default:
        break;
    }
    if (::renameat(m_folderFd, m_temporary.constData(), m_folderFd, m_name.constData()) != 0) {
        fail(errno);
        return false;
    }
    m_replaced = there.kind != EntryLook::Kind::Missing;
    return true;
}

// Tells the recorder of the complete file, once, before any rename can
// show it.
bool AtomicFile::recordNewFile()
{
    if (!m_newIdentity) {
        fail(EIO);
        return false;
    }
    if (m_record && !m_recorded) {
        m_record(*m_newIdentity);
        m_recorded = true;
    }
    return true;
}

void AtomicFile::settle()
{
    m_committed = true;
    if (m_afterRename)
        m_afterRename(committedPath());
    untrack();
    m_temporary.clear();
    // Never read back through the name: another program may have put its
    // file there already.
    m_identity = m_newIdentity;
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
    // Read from the file's own handle: the identity it keeps under any name.
    if (!failed())
        m_newIdentity = identityOfOpenFile(m_fd);
    // The handle kept is another of the same open file, which the commit
    // does not close: read access comes from opening it read-write.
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
    if (failed() || !recordNewFile() || !putInPlace()) {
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
    m_replace = replaceable ? Replace::Known : Replace::Nothing;
    if (replaceable)
        m_known = *replaceable;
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
