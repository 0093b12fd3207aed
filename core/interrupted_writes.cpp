#include "core/interrupted_writes.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <iterator>

#include <fcntl.h>
#include <unistd.h>

namespace quillet {

namespace {

enum SlotState : int {
    Free,
    Filling,  // being noted: not yet for the handler
    Live,     // the handler removes it
    Removing, // the handler has it: never reused, the process is ending
};

struct Slot
{
    std::atomic<int> state{Free};
    int folder = -1;
    char name[NAME_MAX + 1] = {};
};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs lock-free atomics");

// More than the writes one process has in progress at once.
Slot g_slots[64];

// Only async-signal-safe calls.
void removeAndEnd(int signal)
{
    const int savedErrno = errno;
    for (Slot &slot : g_slots) {
        int live = Live;
        if (slot.state.compare_exchange_strong(live, Removing, std::memory_order_acquire)
            && ::unlinkat(slot.folder, slot.name, 0) != 0 && errno == EISDIR)
            ::unlinkat(slot.folder, slot.name, AT_REMOVEDIR); // only while empty
    }
    errno = savedErrno;
    // The handler was reset on entry (SA_RESETHAND) and the signal is not
    // held back (SA_NODEFER): this ends the process as the signal would.
    ::raise(signal);
}

} // namespace

int noteTemporaryFile(int folder, const char *name)
{
    const std::size_t length = std::strlen(name);
    if (folder < 0 || length == 0 || length > NAME_MAX)
        return -1;
    for (int i = 0; i < int(std::size(g_slots)); ++i) {
        int free = Free;
        if (g_slots[i].state.compare_exchange_strong(free, Filling, std::memory_order_acquire)) {
            g_slots[i].folder = folder;
            std::memcpy(g_slots[i].name, name, length + 1);
            g_slots[i].state.store(Live, std::memory_order_release);
            return i;
        }
    }
    return -1;
}

void forgetTemporaryFile(int handle)
{
    // One the handler has taken stays taken: the process is ending.
    int live = Live;
    if (handle >= 0 && handle < int(std::size(g_slots)))
        g_slots[handle].state.compare_exchange_strong(live, Free, std::memory_order_release);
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
