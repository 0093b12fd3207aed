#include "core/interrupted_writes.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <ctime>
#include <iterator>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillet {

namespace {

// A slot's state: who has it (the low bits), whether a call of its noter
// may be under way, and which of its two records is the current one.
enum : unsigned {
    Free = 0,
    Filling = 1, // being noted: not yet for the handler
    Live = 2,    // the handler deals with it
    Taken = 3,   // the handler has it: never given back, the process is ending
    OwnerMask = 3,
    Busy = 4,    // a call after the current record's step may be under way
    Second = 8,  // records[1] is the current one
};

struct FileNumber
{
    bool known = false;
    unsigned long long device = 0;
    unsigned long long inode = 0;
};

// What the handler reads; written only while not current, so that a
// handler on any thread reads it whole.
struct Record
{
    int holds = int(HiddenHolds::Ours);
    // Device and inode number, read from the handles the note keeps open
    // when the step was set (a FUSE file system may no longer answer
    // through a handle whose name has gone).
    FileNumber ours;
    FileNumber older;
    bool swap = false;
    char other[NAME_MAX + 1] = {};
    char putBack[NAME_MAX + 1] = {};
};

struct Slot
{
    std::atomic<unsigned> state{Free};
    std::atomic<pid_t> caller{0}; // the thread of the call under way
    int folder = -1;
    char name[NAME_MAX + 1] = {};
    Record records[2];
};
static_assert(std::atomic<unsigned>::is_always_lock_free && std::atomic<pid_t>::is_always_lock_free,
              "the signal handler needs lock-free atomics");

// More than the writes and moves one process has in progress at once.
Slot g_slots[64];

// How long a handler waits for a call on another thread to return (a slow
// network or FUSE folder); past that the entry is left as it is.
constexpr long kWaitForCallMs = 10000;

// Only async-signal-safe calls from here to removeAndEnd.

// Whether `name` holds the file `file`.
bool holds(int folder, const char *name, const FileNumber &file)
{
    struct stat at;
    return file.known && name[0] != '\0' && ::fstatat(folder, name, &at, AT_SYMLINK_NOFOLLOW) == 0
           && S_ISREG(at.st_mode) && at.st_dev == file.device && at.st_ino == file.inode;
}

bool exists(int folder, const char *name)
{
    struct stat at;
    return ::fstatat(folder, name, &at, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT;
}

// Gives `from` the name `to` only while it is free; 0 when done.
int giveName(int folder, const char *from, const char *to)
{
    if (::renameat2(folder, from, folder, to, RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
    if (::linkat(folder, from, folder, to, 0) == 0) {
        ::unlinkat(folder, from, 0);
        return 0;
    }
    if (errno != EPERM && errno != ENOTSUP && errno != ENOSYS)
        return errno;
    if (exists(folder, to))
        return EEXIST;
    return ::renameat(folder, from, folder, to) == 0 ? 0 : errno;
}

void removeEntry(int folder, const char *name)
{
    if (::unlinkat(folder, name, 0) != 0 && errno == EISDIR)
        ::unlinkat(folder, name, AT_REMOVEDIR); // only while empty
}

// Ours at the hidden name: gone where another name holds it too (a hard
// link made), else back under the name it had shown under, else removed.
void dealWithOurs(const Slot &slot, const Record &r)
{
    if (r.ours.known && !holds(slot.folder, slot.name, r.ours))
        return; // not ours (or nothing): left
    if (holds(slot.folder, r.other, r.ours)) {
        ::unlinkat(slot.folder, slot.name, 0);
        return;
    }
    if (r.putBack[0] != '\0' && giveName(slot.folder, slot.name, r.putBack) == 0)
        return;
    removeEntry(slot.folder, slot.name);
}

void dealWith(const Slot &slot, const Record &r)
{
    switch (HiddenHolds(r.holds)) {
    case HiddenHolds::Another:
        return;
    case HiddenHolds::DecidedOlder:
        ::unlinkat(slot.folder, slot.name, 0);
        return;
    case HiddenHolds::Ours:
        dealWithOurs(slot, r);
        return;
    case HiddenHolds::Unknown:
        break;
    }
    if (!exists(slot.folder, slot.name))
        return;
    if (holds(slot.folder, slot.name, r.ours)) {
        dealWithOurs(slot, r);
        return;
    }
    if (holds(slot.folder, slot.name, r.older)) {
        // The swap was made, and what came out is the file decided on.
        ::unlinkat(slot.folder, slot.name, 0);
        return;
    }
    if (r.other[0] == '\0')
        return;
    if (!r.swap) {
        giveName(slot.folder, slot.name, r.other);
        return;
    }
    // Swapped out of `other`: it gets its name back, and ours is dealt with.
    if (::renameat2(slot.folder, slot.name, slot.folder, r.other, RENAME_EXCHANGE) == 0
        && holds(slot.folder, slot.name, r.ours))
        dealWithOurs(slot, r);
}

void pauseBriefly()
{
    const timespec millisecond{0, 1000000};
    ::nanosleep(&millisecond, nullptr);
}

void removeAndEnd(int signal)
{
    const int savedErrno = errno;
    const pid_t self = ::gettid();
    for (Slot &slot : g_slots) {
        unsigned state = slot.state.load(std::memory_order_acquire);
        while ((state & OwnerMask) == Live
               && !slot.state.compare_exchange_weak(state, (state & ~OwnerMask) | Taken,
                                                    std::memory_order_acq_rel))
            ;
        if ((state & OwnerMask) != Live)
            continue;
        // A call of another thread may be changing the name: its end is
        // waited for (that thread makes no further one). On the noter's own
        // thread the call either was made or was not.
        if (slot.caller.load(std::memory_order_acquire) != self) {
            long waited = 0;
            while ((slot.state.load(std::memory_order_acquire) & Busy) != 0 && waited++ < kWaitForCallMs)
                pauseBriefly();
            if ((slot.state.load(std::memory_order_acquire) & Busy) != 0)
                continue;
        }
        dealWith(slot, slot.records[(state & Second) != 0 ? 1 : 0]);
    }
    errno = savedErrno;
    // The handler was reset on entry (SA_RESETHAND) and the signal is not
    // held back (SA_NODEFER): this ends the process as the signal would.
    ::raise(signal);
}

// A noter whose entry the handler has taken: its call is over, and it makes
// no other, while the handler ends the process.
[[noreturn]] void stopForGood(Slot &slot)
{
    slot.state.fetch_and(~unsigned(Busy), std::memory_order_acq_rel);
    for (;;)
        ::pause();
}

void copyName(char *to, const char *from)
{
    const std::size_t length = from ? std::strlen(from) : 0;
    if (length > NAME_MAX) {
        to[0] = '\0';
        return;
    }
    if (length != 0)
        std::memcpy(to, from, length);
    to[length] = '\0';
}

} // namespace

int noteTemporaryFile(int folder, const char *name)
{
    const std::size_t length = std::strlen(name);
    if (folder < 0 || length == 0 || length > NAME_MAX)
        return -1;
    for (int i = 0; i < int(std::size(g_slots)); ++i) {
        unsigned free = Free;
        if (g_slots[i].state.compare_exchange_strong(free, Filling, std::memory_order_acquire)) {
            g_slots[i].folder = folder;
            std::memcpy(g_slots[i].name, name, length + 1);
            g_slots[i].records[0] = Record();
            g_slots[i].caller.store(::gettid(), std::memory_order_relaxed);
            g_slots[i].state.store(Live, std::memory_order_release);
            return i;
        }
    }
    return -1;
}

void forgetTemporaryFile(int handle)
{
    if (handle < 0 || handle >= int(std::size(g_slots)))
        return;
    Slot &slot = g_slots[handle];
    unsigned state = slot.state.load(std::memory_order_acquire);
    while ((state & OwnerMask) == Live
           && !slot.state.compare_exchange_weak(state, Free, std::memory_order_acq_rel))
        ;
    if ((state & OwnerMask) == Taken)
        stopForGood(slot);
}

NotedTemporary::NotedTemporary(int folder, const char *name) : m_slot(noteTemporaryFile(folder, name)) {}

const char *NotedTemporary::name() const
{
    return m_slot >= 0 ? g_slots[m_slot].name : "";
}

void NotedTemporary::publish(bool busy)
{
    if (m_slot < 0)
        return;
    Slot &slot = g_slots[m_slot];
    unsigned state = slot.state.load(std::memory_order_acquire);
    for (;;) {
        if ((state & OwnerMask) == Taken)
            stopForGood(slot);
        const int next = (state & Second) != 0 ? 0 : 1;
        Record &r = slot.records[next];
        r.holds = int(m_holds);
        r.ours = {m_oursNumber.known, m_oursNumber.device, m_oursNumber.inode};
        r.older = {m_olderNumber.known, m_olderNumber.device, m_olderNumber.inode};
        r.swap = m_swap;
        copyName(r.other, m_other);
        copyName(r.putBack, m_putBack);
        slot.caller.store(::gettid(), std::memory_order_relaxed);
        const unsigned wanted = Live | (busy ? unsigned(Busy) : 0u) | (next == 1 ? unsigned(Second) : 0u);
        if (slot.state.compare_exchange_weak(state, wanted, std::memory_order_acq_rel))
            return;
    }
}

namespace {

// Read through the handle while the file surely has a name: a FUSE file
// system may not answer through it once that name has gone.
template <typename Number>
Number numberOf(int fd)
{
    struct stat st;
    if (fd < 0 || ::fstat(fd, &st) != 0)
        return {};
    return {true, (unsigned long long)st.st_dev, (unsigned long long)st.st_ino};
}

} // namespace

void NotedTemporary::setOurs(int fd)
{
    if (m_slot < 0 || m_ours >= 0 || fd < 0)
        return;
    // Kept open, so that the number goes to no other file meanwhile.
    m_ours = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    m_oursNumber = numberOf<Number>(fd);
    publish(false);
}

void NotedTemporary::setPutBackAs(const char *name)
{
    copyName(m_putBack, name);
    publish(false);
}

void NotedTemporary::step(const HiddenStep &step)
{
    if (m_slot < 0)
        return;
    const int previous = m_older;
    const int previousGiven = m_olderGiven;
    m_holds = step.holds;
    m_swap = step.swap;
    copyName(m_other, step.other);
    m_older = step.older >= 0 ? ::fcntl(step.older, F_DUPFD_CLOEXEC, 0) : -1;
    if (step.older < 0)
        m_olderNumber = {};
    else if (step.older != previousGiven || !m_olderNumber.known)
        m_olderNumber = numberOf<Number>(step.older);
    m_olderGiven = step.older;
    publish(true);
    // No longer in the current record, which the handler alone reads.
    if (previous >= 0)
        ::close(previous);
}

void NotedTemporary::done()
{
    if (m_slot < 0)
        return;
    Slot &slot = g_slots[m_slot];
    unsigned state = slot.state.load(std::memory_order_acquire);
    while ((state & OwnerMask) == Live
           && !slot.state.compare_exchange_weak(state, state & ~unsigned(Busy), std::memory_order_acq_rel))
        ;
    if ((state & OwnerMask) == Taken)
        stopForGood(slot);
}

void NotedTemporary::forget()
{
    if (m_slot < 0)
        return;
    forgetTemporaryFile(m_slot);
    m_slot = -1;
    for (int *fd : {&m_ours, &m_older}) {
        if (*fd >= 0)
            ::close(*fd);
        *fd = -1;
    }
}

void removeTemporaryFilesOnTermination()
{
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        struct sigaction action {};
        if (::sigaction(signal, nullptr, &action) != 0 || action.sa_handler != SIG_DFL)
            continue;
        action = {};
        action.sa_handler = removeAndEnd;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESETHAND | SA_NODEFER;
        ::sigaction(signal, &action, nullptr);
    }
}

} // namespace quillet
