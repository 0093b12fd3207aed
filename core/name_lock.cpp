#include "core/name_lock.h"

#include "core/file_identity.h"
#include "core/file_moves.h"
#include "core/interrupted_writes.h"

#include <QByteArrayList>
#include <QCryptographicHash>
#include <QString>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <csignal>
#include <ctime>
#include <mutex>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillet {

namespace {

// A lock is held for a few calls; a program that waits longer than this
// for one takes it as held for good and passes the name over.
constexpr long long kWaitMs = 1000;
constexpr long kLongestPauseMs = 50;
// Looks again at once (a lock gone or cleared meanwhile) at most so often.
constexpr int kQuickRetries = 100;
// Of the target's name in the lock's, to tell the user whose it is.
constexpr qsizetype kShownBytes = 100;
constexpr qsizetype kLongestRecord = 1024;
constexpr char kRecordMark[] = "quillet-lock 1";

long long nowMs()
{
    std::timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return (long long)t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

void pause(long ms)
{
    const std::timespec t{ms / 1000, (ms % 1000) * 1000000};
    ::nanosleep(&t, nullptr);
}

// A small file of the system's, whole, or empty.
QByteArray readSmallFile(const char *path)
{
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return {};
    const FileHandle handle(fd);
    QByteArray bytes(4096, '\0');
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + done, std::size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += n;
    }
    bytes.truncate(done);
    return bytes;
}

// Where a process began, in clock ticks since the machine started: with
// its number, it tells a process from a later one given the same number.
std::optional<std::uint64_t> startOf(std::int64_t pid)
{
    const QByteArray stat = readSmallFile(QByteArray("/proc/" + QByteArray::number(pid) + "/stat").constData());
    // The command's name, in parentheses, may hold spaces and parentheses.
    const qsizetype close = stat.lastIndexOf(')');
    if (close < 0)
        return std::nullopt;
    const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
    // The start is the 22nd field; the state, the 3rd, comes first here.
    if (fields.size() < 20)
        return std::nullopt;
    bool ok = false;
    const std::uint64_t started = fields[19].toULongLong(&ok);
    return ok ? std::optional<std::uint64_t>(started) : std::nullopt;
}

QByteArray oneLine(QByteArray text)
{
    text = text.trimmed();
    text.replace('\n', ' ');
    return text;
}

enum class Verdict { Live, Stale, Unknown };

// Only a lock of this user on this machine is judged; any other is taken
// as held, whatever it says.
Verdict judge(const std::optional<LockHolder> &made, std::int64_t fileOwner, const LockHolder &self)
{
    if (!made || self.user < 0 || made->user != self.user || fileOwner != self.user)
        return Verdict::Unknown;
    if (self.boot.isEmpty() || made->boot.isEmpty())
        return Verdict::Unknown;
    // Another boot of this same installation: its processes are all gone.
    if (made->boot != self.boot)
        return !self.machine.isEmpty() && made->machine == self.machine ? Verdict::Stale : Verdict::Unknown;
    // The same kernel, where a process number means something only within
    // its namespace (a container counts its own).
    if (self.pidNamespace.isEmpty() || made->pidNamespace != self.pidNamespace || made->pid <= 0
        || made->pid > INT_MAX)
        return Verdict::Unknown;
    if (::kill(pid_t(made->pid), 0) != 0 && errno == ESRCH)
        return Verdict::Stale;
    const std::optional<std::uint64_t> started = startOf(made->pid);
    if (started && *started != made->started)
        return Verdict::Stale; // its number went to a later process
    return Verdict::Live;
}

bool writeAll(int fd, const QByteArray &bytes)
{
    const char *data = bytes.constData();
    std::size_t size = std::size_t(bytes.size());
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = EIO;
            return false;
        }
        data += n;
        size -= std::size_t(n);
    }
    return true;
}

} // namespace

LockHolder thisProcessAsHolder()
{
    // Read once per process: a lock is made, and others judged, often.
    static std::mutex mutex;
    static std::optional<LockHolder> known;
    const std::lock_guard<std::mutex> guard(mutex);
    if (known && known->pid == ::getpid())
        return *known;
    LockHolder self;
    self.pid = ::getpid();
    self.started = startOf(self.pid).value_or(0);
    self.user = std::int64_t(::geteuid());
    self.boot = oneLine(readSmallFile("/proc/sys/kernel/random/boot_id"));
    self.machine = oneLine(readSmallFile("/etc/machine-id"));
    if (self.machine.isEmpty())
        self.machine = oneLine(readSmallFile("/var/lib/dbus/machine-id"));
    char link[256] = {};
    const ssize_t n = ::readlink("/proc/self/ns/pid", link, sizeof link - 1);
    if (n > 0)
        self.pidNamespace = QByteArray(link, n);
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) == 0)
        self.host = oneLine(QByteArray(host));
    known = self;
    return self;
}

QByteArray lockRecord(const LockHolder &holder)
{
    QByteArray record = kRecordMark;
    record += "\npid " + QByteArray::number(qlonglong(holder.pid));
    record += "\nstarted " + QByteArray::number(qulonglong(holder.started));
    record += "\nuser " + QByteArray::number(qlonglong(holder.user));
    record += "\nboot " + oneLine(holder.boot);
    record += "\nmachine " + oneLine(holder.machine);
    record += "\npid-namespace " + oneLine(holder.pidNamespace);
    record += "\nhost " + oneLine(holder.host);
    record += '\n';
    return record;
}

std::optional<LockHolder> readLockRecord(const QByteArray &bytes)
{
    if (!bytes.endsWith('\n'))
        return std::nullopt; // not yet written whole
    const QList<QByteArray> lines = bytes.chopped(1).split('\n');
    if (lines.size() != 8 || lines[0] != kRecordMark)
        return std::nullopt;
    const char *keys[] = {"pid ", "started ", "user ", "boot ", "machine ", "pid-namespace ", "host "};
    QByteArray values[7];
    for (int i = 0; i < 7; ++i) {
        if (!lines[i + 1].startsWith(keys[i]))
            return std::nullopt;
        values[i] = lines[i + 1].mid(qsizetype(std::strlen(keys[i])));
    }
    LockHolder holder;
    bool pidOk = false, startedOk = false, userOk = false;
    holder.pid = values[0].toLongLong(&pidOk);
    holder.started = values[1].toULongLong(&startedOk);
    holder.user = values[2].toLongLong(&userOk);
    if (!pidOk || !startedOk || !userOk)
        return std::nullopt;
    holder.boot = values[3];
    holder.machine = values[4];
    holder.pidNamespace = values[5];
    holder.host = values[6];
    return holder;
}

QByteArray lockNameFor(const QByteArray &name)
{
    // exFAT compares names in capitals, FAT too: in capitals first, so that
    // letters with one capital join ("ı" and "i"), then folded as Unicode
    // folds case. A name that is no UTF-8 has its ASCII letters folded.
    // Joining more names than a file system does only makes them wait for
    // each other.
    const QString decoded = QString::fromUtf8(name);
    const QByteArray folded =
        decoded.toUtf8() == name ? decoded.toUpper().toCaseFolded().toUtf8() : name.toLower();
    qsizetype end = std::min(folded.size(), kShownBytes);
    while (end > 0 && end < folded.size() && (std::uint8_t(folded[end]) & 0xC0) == 0x80)
        --end;
    const QByteArray hash = QCryptographicHash::hash(folded, QCryptographicHash::Sha256).toHex().left(32);
    return "." + folded.left(end) + ".quillet-lock." + hash;
}

NameLock::NameLock(int folder, const QByteArray &name, std::function<void()> beforeStaleCleared)
    : m_folder(folder), m_name(lockNameFor(name)), m_beforeStaleCleared(std::move(beforeStaleCleared))
{
    take();
}

void NameLock::take()
{
    const long long deadline = nowMs() + kWaitMs;
    long pauseMs = 1;
    int quickRetries = 0;
    for (;;) {
        const int fd = ::openat(m_folder, m_name.constData(),
                                O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd >= 0) {
            m_fd = fd;
            // Noted once made, not before: the name is not random, and a
            // signal right after a refused create must not remove another
            // program's lock. One made and not yet noted is left by a signal
            // then, and cleared as stale by the next program.
            m_noted = noteTemporaryFile(m_folder, m_name.constData());
            if (!writeAll(fd, lockRecord(thisProcessAsHolder()))) {
                m_error = errno != 0 ? errno : EIO;
                forgetTemporaryFile(m_noted);
                m_noted = -1;
                ::unlinkat(m_folder, m_name.constData(), 0);
                ::close(m_fd);
                m_fd = -1;
                m_state = State::Failed;
                return;
            }
            m_state = State::Held;
            return;
        }
        if (errno == EINTR)
            continue;
        if (errno != EEXIST) {
            m_error = errno;
            m_state = State::Failed;
            return;
        }
        bool again = false;
        const int seen = ::openat(m_folder, m_name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (seen < 0) {
            again = errno == ENOENT; // gone meanwhile
        } else {
            const FileHandle handle(seen);
            struct stat st;
            if (::fstat(seen, &st) == 0 && S_ISREG(st.st_mode)) {
                QByteArray bytes(kLongestRecord, '\0');
                const ssize_t n = ::read(seen, bytes.data(), std::size_t(bytes.size()));
                bytes.truncate(n > 0 ? n : 0);
                const std::optional<FileIdentity> identity = identityOfOpenFile(seen);
                if (identity
                    && judge(readLockRecord(bytes), std::int64_t(st.st_uid), thisProcessAsHolder())
                           == Verdict::Stale)
                    again = clearIfStale(*identity);
            }
        }
        if (again && quickRetries < kQuickRetries) {
            ++quickRetries;
            continue;
        }
        if (nowMs() >= deadline) {
            m_state = State::Taken;
            return;
        }
        pause(pauseMs);
        pauseMs = std::min(pauseMs * 2, kLongestPauseMs);
    }
}

// Clears the stale lock `seen`, which the caller holds open, and only that one: a
// second program clearing it too may already have, and a third made a fresh
// lock under the name. So the name is moved aside and what came out checked
// there (the handle keeps its inode number from going to another file); a
// fresh lock is given its name back. True when the name is worth trying
// again at once.
bool NameLock::clearIfStale(const FileIdentity &seen)
{
    const EntryLook now = lookAt(m_folder, m_name.constData());
    if (now.kind == EntryLook::Kind::Missing)
        return true;
    if (!(now.kind == EntryLook::Kind::File && now.identity.sameInode(seen)))
        return true; // another lock now: judged afresh
    if (m_beforeStaleCleared)
        m_beforeStaleCleared();
    const QByteArray aside = temporaryNameFor(m_name);
    NotedTemporary noted(m_folder, aside.constData());
    if (::renameat(m_folder, m_name.constData(), m_folder, aside.constData()) != 0)
        return errno == ENOENT;
    const EntryLook moved = lookAt(m_folder, aside.constData());
    if (moved.kind == EntryLook::Kind::File && moved.identity.sameInode(seen)) {
        ::unlinkat(m_folder, aside.constData(), 0);
        return true;
    }
    // A fresh lock, made since the check: it gets its name back, unless yet
    // another took the name meanwhile; either way this program waits.
    noted.forget();
    int back = ::renameat2(m_folder, aside.constData(), m_folder, m_name.constData(), RENAME_NOREPLACE);
    if (back != 0 && (errno == EINVAL || errno == ENOSYS)) {
        back = lookAt(m_folder, m_name.constData()).kind == EntryLook::Kind::Missing
                   ? ::renameat(m_folder, aside.constData(), m_folder, m_name.constData())
                   : -1;
    }
    if (back != 0)
        ::unlinkat(m_folder, aside.constData(), 0);
    return false;
}

NameLock::~NameLock()
{
    if (m_fd < 0)
        return;
    // Out of the signal's table first: a signal between the removal and
    // that would remove a lock another program made in between, while one
    // left now is cleared as stale by the next.
    forgetTemporaryFile(m_noted);
    const std::optional<FileIdentity> mine = identityOfOpenFile(m_fd);
    const EntryLook there = lookAt(m_folder, m_name.constData());
    if (mine && there.kind == EntryLook::Kind::File && there.identity.sameInode(*mine))
        ::unlinkat(m_folder, m_name.constData(), 0);
    ::close(m_fd);
}

} // namespace quillet
