/*
 * Runs a test body in a forked child, optionally under a file size limit, and turns the child's
 * end into a status the parent can report. runWithFileSizeLimit hands limitFileSize to runInChild
 * as its set-up step. runInChild forks and runs setUpProcess, then the set-up and the body, and
 * maps the GoogleTest failures recorded in the child to its exit code; the parent waits through
 * waitForChild. childEnd turns those codes into words for a failure message.
 */
#include "support/file_size_limit.h"

#include "core/process_setup.h"
#include "support/child_process.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <iostream>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quillet::test {

bool limitFileSize(std::uint64_t maxFileSize)
{
    struct rlimit limit;
    if (::getrlimit(RLIMIT_FSIZE, &limit) != 0)
        return false;
    // Only the soft limit changes. It cannot go above a finite hard limit, so that case is refused
    // up front: a hard limit of 1 MiB and a request of 2 MiB answer false.
    limit.rlim_cur = rlim_t(maxFileSize);
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_cur > limit.rlim_max)
        return false;
    return ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
}

namespace {

const ::testing::TestResult *currentResult()
{
    const ::testing::TestInfo *info = ::testing::UnitTest::GetInstance()->current_test_info();
    return info ? info->result() : nullptr;
}

int partsSoFar()
{
    const ::testing::TestResult *result = currentResult();
    // Outside a running test there is no result, and 0 parts are counted.
    return result ? result->total_part_count() : 0;
}

// Whether a check failed after the first `from` results: the parent's
// failures so far are not the child's.
bool failedSince(int from)
{
    const ::testing::TestResult *result = currentResult();
    if (!result)
        return false;
    // The child inherits the parent's recorded results through the fork, so only those added after
    // `from` are the child's.
    for (int i = from; i < result->total_part_count(); ++i)
        if (result->GetTestPartResult(i).failed())
            return true;
    return false;
}

} // namespace

int runWithFileSizeLimit(std::uint64_t maxFileSize, const std::function<void()> &body)
{
    return runInChild([&] {
        if (!limitFileSize(maxFileSize)) {
            std::fprintf(stderr, "cannot limit the file size\n");
            return false;
        }
        return true;
    }, body);
}

int runInChild(const std::function<bool()> &setUp, const std::function<void()> &body)
{
    // Both the C++ and the C streams are flushed before the fork, so buffered output is not
    // written once by the parent and again by the child.
    std::cout.flush();
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child < 0)
        return -1;
    if (child == 0) {
        int code = 0;
        // The product's own start-up: whatever it leaves out, the child
        // meets as the program would.
        setUpProcess();
        if (setUp && !setUp()) {
            // The set-up failed, and body is not run.
            code = 3;
        } else {
            try {
                // Counted just before body, so failures the parent recorded before the fork are
                // not charged to the child.
                const int before = partsSoFar();
                body();
                code = failedSince(before) ? 1 : 0;
            } catch (const std::exception &e) {
                std::fprintf(stderr, "the child threw: %s\n", e.what());
                code = 2;
            } catch (...) {
                std::fprintf(stderr, "the child threw\n");
                code = 2;
            }
        }
        std::cout.flush();
        // _exit skips stdio flushing and destructors, so output is flushed here by hand; skipping
        // destructors leaves the parent's objects to the parent.
        std::fflush(nullptr);
        ::_exit(code);
    }
    bool timedOut = false;
    const int status = waitForChild(child, &timedOut);
    // The timeout is tested before the status, since waitForChild answers -1 for it too, which
    // would read as no child made.
    if (timedOut)
        return kChildTimedOut;
    if (status < 0)
        return -1;
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return -1;
}

std::string childEnd(int status)
{
    switch (status) {
    case 0:
        return "the child ran through";
    case 1:
        return "a check failed in the child (see above)";
    case 2:
        return "the child threw";
    case 3:
        return "the child could not limit its file size";
    case -1:
        return "no child could be made";
    case kChildTimedOut:
        return "the child did not end within the time limit and was killed";
    default:
        // 130 reads as signal 2, and 5 reads as an exit with 5.
        return status > 128 ? "the child was killed by signal " + std::to_string(status - 128)
                            : "the child exited with " + std::to_string(status);
    }
}

} // namespace quillet::test
