#pragma once

#include <cstddef>

#include <sys/types.h>

namespace quillet::test {

// How long a test waits for a child process at most, for each wait: far
// beyond what any child takes on a loaded machine under the sanitizers.
// Reaching it is a failure (a child that hangs), never a measurement.
inline constexpr int kChildWaitMs = 120000;

// Waits for `child` to end, `ms` at most; a child still running then is
// killed (SIGKILL) and reaped. Its wait status, or -1 when it had to be
// killed (`*timedOut` set) or cannot be waited for.
int waitForChild(pid_t child, bool *timedOut = nullptr, int ms = kChildWaitMs);

// The number of a process that has ended and been reaped.
pid_t endedProcess();

// Reads `size` bytes from a child through `fd`, waiting `ms` at most for
// each part: the count read, less at the end, on an error or at the limit.
std::size_t readFromChild(int fd, void *data, std::size_t size, int ms = kChildWaitMs);

// Writes to a child through `fd` (a pipe or a socket) without the signal
// that a write to a child that has ended raises (SIGPIPE), which would end
// the test program: false then, as on any failure.
bool writeToChild(int fd, const void *data, std::size_t size);

} // namespace quillet::test
