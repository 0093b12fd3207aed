#include "core/name_lock.h"

#include "core/file_identity.h"
#include "core/folded_name.h"
#include "core/interrupted_writes.h"
#include "core/lock_free_moves.h"

#include <QByteArrayList>
#include <QCryptographicHash>
#include <QString>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillet {

namespace {

// A lock is held for a few calls; one held longer than this is taken as
// held for good, and the name passed over.
constexpr std::chrono::milliseconds kWait{1000};
constexpr std::chrono::milliseconds kLongestPause{50};
// Looks again at once (a lock gone or cleared meanwhile) at most so often.
constexpr int kQuickRetries = 100;
constexpr qsizetype kShownBytes = 100;
constexpr qsizetype kLongestRecord = 1024;
// A lock's record is written right after the lock is made; one of this
// user's still without a whole record this long after was left by a program
// that ended before it wrote it (killed, or the disk gone).
constexpr time_t kUnwrittenFor = 5;
constexpr char kRecordMark[] = "quillet-lock 1";
constexpr const char *kRecordKeys[] = {"pid", "started", "user", "boot", "machine", "pid-namespace", "host"};

QByteArray readUpTo(int fd, qsizetype limit)
{
    QByteArray bytes(limit, '\0');
    qsizetype done = 0;
    while (done < limit) {
        const ssize_t n = ::read(fd, bytes.data() + done, std::size_t(limit - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += n;
    }
    bytes.truncate(done);
    return bytes;
}

// A small file of the system's, whole, or empty.
QByteArray readSmallFile(const QByteArray &path)
{
    const FileHandle file(::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    return file.valid() ? readUpTo(file.get(), 4096) : QByteArray();
}

QByteArray oneLine(QByteArray text)
{
    return text.trimmed().replace('\n', ' ');
}

// Where a process began: with its number, it tells a process from a later
// one given the same number.
std::optional<std::uint64_t> startOf(std::int64_t pid)
{
    const QByteArray stat = readSmallFile("/proc/" + QByteArray::number(pid) + "/stat");
    // The command's name, in parentheses, may hold spaces and parentheses.
    // After it come the state (the 3rd field) on to the start (the 22nd).
    const qsizetype close = stat.lastIndexOf(')');
    if (close < 0)
        return std::nullopt;
    const QByteArrayList fields = stat.mid(close + 2).split(' ');
    if (fields.size() < 20)
        return std::nullopt;
    bool ok = false;
    const std::uint64_t started = fields[19].toULongLong(&ok);
    return ok ? std::optional<std::uint64_t>(started) : std::nullopt;
}

// Whether the maker of a lock is known to have ended. Only a lock of this
// user on this machine is judged; any other is taken as held, whatever it
// says.
bool makerEnded(const std::optional<LockHolder> &made, std::int64_t fileOwner)
{
    const LockHolder self = thisProcessAsHolder();
    if (!made || self.user < 0 || made->user != self.user || fileOwner != self.user || self.boot.isEmpty()
        || made->boot.isEmpty())
        return false;
    // Another boot of this same installation: its processes are all gone.
    if (made->boot != self.boot)
        return !self.machine.isEmpty() && made->machine == self.machine;
    // A process number means something only within its namespace (a
    // container counts its own).
    if (self.pidNamespace.isEmpty() || made->pidNamespace != self.pidNamespace || made->pid <= 0
        || made->pid > INT_MAX)
        return false;
    if (::kill(pid_t(made->pid), 0) != 0 && errno == ESRCH)
        return true;
    const std::optional<std::uint64_t> started = startOf(made->pid);
    return started && *started != made->started; // its number went to a later process
}

// Whether `name` is the file `file` (held open, so its number is its own).
bool fileAt(int folder, const char *name, const FileIdentity &file)
{
    const EntryLook look = lookAt(folder, name);
    return look.kind == EntryLook::Kind::File && look.identity.sameInode(file);
}

} // namespace

LockHolder thisProcessAsHolder()
{
    // Read once per process (a forked child reads its own): locks are made,
    // and others judged, often.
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
    char text[256] = {};
    const ssize_t n = ::readlink("/proc/self/ns/pid", text, sizeof text - 1);
    if (n > 0)
        self.pidNamespace = QByteArray(text, n);
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) == 0)
        self.host = oneLine(QByteArray(host));
    known = self;
    return self;
}

QByteArray lockRecord(const LockHolder &holder)
{
    const QByteArray values[] = {QByteArray::number(qlonglong(holder.pid)),
                                 QByteArray::number(qulonglong(holder.started)),
                                 QByteArray::number(qlonglong(holder.user)),
                                 oneLine(holder.boot),
                                 oneLine(holder.machine),
                                 oneLine(holder.pidNamespace),
                                 oneLine(holder.host)};
    QByteArray record = QByteArray(kRecordMark) + '\n';
    for (int i = 0; i < 7; ++i)
        record += QByteArray(kRecordKeys[i]) + ' ' + values[i] + '\n';
    return record;
}

std::optional<LockHolder> readLockRecord(const QByteArray &bytes)
{
    if (!bytes.endsWith('\n'))
        return std::nullopt; // not yet written whole
    const QByteArrayList lines = bytes.chopped(1).split('\n');
    if (lines.size() != 8 || lines[0] != kRecordMark)
        return std::nullopt;
    QByteArray values[7];
    for (int i = 0; i < 7; ++i) {
        const QByteArray key = QByteArray(kRecordKeys[i]) + ' ';
        if (!lines[i + 1].startsWith(key))
            return std::nullopt;
        values[i] = lines[i + 1].mid(key.size());
    }
    bool pidOk = false, startedOk = false, userOk = false;
    const LockHolder holder{values[0].toLongLong(&pidOk), values[1].toULongLong(&startedOk),
                            values[2].toLongLong(&userOk), values[3], values[4], values[5], values[6]};
    return pidOk && startedOk && userOk ? std::optional<LockHolder>(holder) : std::nullopt;
}

QByteArray lockNameFor(const QByteArray &name)
{
    // Joining more names than a file system does only makes them wait.
    const QByteArray folded = foldedName(name);
    qsizetype end = std::min(folded.size(), kShownBytes);
    while (end > 0 && end < folded.size() && (std::uint8_t(folded[end]) & 0xC0) == 0x80)
        --end; // whole characters
    const QByteArray hash = QCryptographicHash::hash(folded, QCryptographicHash::Sha256).toHex().left(32);
    return "." + folded.left(end) + ".quillet-lock." + hash;
}

NameLock::NameLock(int folder, const QByteArray &name, std::function<void()> beforeStaleCleared)
    : m_folder(folder), m_name(lockNameFor(name)), m_beforeStaleCleared(std::move(beforeStaleCleared))
{
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    std::chrono::milliseconds pause{1};
    for (int quickRetries = 0;;) {
        m_fd = ::openat(m_folder, m_name.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (m_fd >= 0) {
            // Noted once made, not before: the name is not random, and a
            // signal right after a refused create must not remove another
            // program's lock. One made and not yet noted is left by a
            // signal, and cleared by the next program once it has been
            // without its record for a while (kUnwrittenFor).
            m_noted = noteTemporaryFile(m_folder, m_name.constData());
            if (const QByteArray record = lockRecord(thisProcessAsHolder());
                writeAll(m_fd, record.constData(), std::size_t(record.size()))) {
                m_state = State::Held;
            } else {
                m_error = errno != 0 ? errno : EIO;
                release();
            }
            return;
        }
        if (errno == EINTR)
            continue;
        if (errno != EEXIST) {
            m_error = errno;
            return;
        }
        if (goneOrCleared() && quickRetries++ < kQuickRetries)
            continue;
        if (std::chrono::steady_clock::now() >= deadline) {
            m_state = State::Taken;
            return;
        }
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, kLongestPause);
    }
}

NameLock::~NameLock()
{
    release();
}

// Looks at the lock found at the name: true when the name is worth trying
// again at once, the lock gone meanwhile or cleared here as stale.
bool NameLock::goneOrCleared()
{
    const FileHandle seen(::openat(m_folder, m_name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!seen.valid())
        return errno == ENOENT;
    struct stat st;
    if (::fstat(seen.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    const QByteArray record = readUpTo(seen.get(), kLongestRecord);
    const std::optional<FileIdentity> identity = identityOfOpenFile(seen.get());
    const std::optional<LockHolder> made = readLockRecord(record);
    std::timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const bool stale = made ? makerEnded(made, std::int64_t(st.st_uid))
                            : st.st_uid == ::geteuid() && st.st_mtim.tv_sec + kUnwrittenFor < now.tv_sec;
    return identity && stale && clearStale(*identity);
}

// Clears the stale lock `judged`, held open by the caller (so its inode
// number cannot go to another file), and only that one: another program
// may have cleared it already, and a third made a fresh lock under the
// name. So the name is moved aside and what came out checked there; a
// fresh lock gets its name back. True when the name is worth trying again.
bool NameLock::clearStale(const FileIdentity &judged)
{
    if (!fileAt(m_folder, m_name.constData(), judged))
        return true; // gone, or another lock now: judged afresh
    if (m_beforeStaleCleared)
        m_beforeStaleCleared();
    // Moved aside and checked there, then removed: a fresh lock made since
    // the check gets its name back, unless yet another took the name
    // meanwhile (then it is removed: it guards nothing); either way this
    // program waits.
    const QByteArray aside = temporaryNameFor(m_name);
    NotedTemporary noted(m_folder, aside.constData());
    const int moved = moveAside(m_folder, m_name.constData(), aside.constData(), judged, {}, &noted);
    if (moved == 0) {
        ::unlinkat(m_folder, aside.constData(), 0);
        return true;
    }
    if (moved == ENOENT)
        return true;
    noted.forget();
    if (lookAt(m_folder, aside.constData()).kind != EntryLook::Kind::Missing)
        ::unlinkat(m_folder, aside.constData(), 0);
    return false;
}

bool NameLock::stillHeld() const
{
    const std::optional<FileIdentity> mine =
        m_fd >= 0 ? identityOfOpenFile(m_fd) : std::optional<FileIdentity>();
    return mine && fileAt(m_folder, m_name.constData(), *mine);
}

void NameLock::release()
{
    if (m_fd < 0)
        return;
    // Out of the signal's table first: a signal between the removal and that
    // would remove a lock another program made meanwhile, while one left
    // here is cleared as stale by the next.
    forgetTemporaryFile(m_noted);
    m_noted = -1;
    const std::optional<FileIdentity> mine = identityOfOpenFile(m_fd);
    if (mine && fileAt(m_folder, m_name.constData(), *mine))
        ::unlinkat(m_folder, m_name.constData(), 0);
    ::close(m_fd);
    m_fd = -1;
}

} // namespace quillet
