#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace quillet::test {

// A full disk without root: runs body in a forked child whose files cannot
// grow past maxFileSize bytes. The child runs the product's own process
// set-up first (setUpProcess), and nothing more: a write beyond the limit
// fails with EFBIG, as when the disk is full, only because the product
// itself ignores SIGXFSZ. body checks with the usual EXPECT_ and ASSERT_
// macros; their messages appear in the test's output.
//
// Answers the child's end: 0 when body ran with no failed check, 1 when a
// check failed, 2 when body threw, 128 + the signal when the child was
// killed (134: abort, as for an uncaught exception), -1 when no child could
// be made, kChildTimedOut when it had not ended within kChildWaitMs
// (support/child_process.h) and was killed. The child ends with _exit: the parent's folders and objects are
// not cleaned up twice.
inline constexpr int kChildTimedOut = -2;
int runWithFileSizeLimit(std::uint64_t maxFileSize, const std::function<void()> &body);

// The same without a limit: body in a forked child after the product's
// process set-up and then setUp (3 when setUp answers false). For checks
// that change what the whole process remembers.
int runInChild(const std::function<bool()> &setUp, const std::function<void()> &body);

// Sets the limit in the current process (from inside body, to fill the disk
// in the middle of an operation); false when the system refuses.
bool limitFileSize(std::uint64_t maxFileSize);

// How a child ended, for a test's message.
std::string childEnd(int status);

} // namespace quillet::test
