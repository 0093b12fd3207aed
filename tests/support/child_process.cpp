/*
 * Small POSIX helpers that let tests drive forked children with a bounded wait. waitForChild polls
 * waitpid against a monotonic deadline, and kills and reaps a child that overstays. readFromChild
 * and writeToChild move bytes over a pipe or socket, retrying interrupted calls; the writer keeps
 * SIGPIPE from ending the test process. endedProcess yields the pid of a child that is already
 * reaped.
 */
#include "support/child_process.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <ctime>

#include <poll.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quillet::test {

namespace {

long long nowMs()
{
    std::timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    // Milliseconds on the monotonic clock, so a change of the wall clock cannot shorten or stretch
    // a wait.
    return (long long)t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

} // namespace

int waitForChild(pid_t child, bool *timedOut, int ms)
{
    if (timedOut)
        *timedOut = false;
    const long long deadline = nowMs() + ms;
    for (;;) {
        int status = 0;
        // With WNOHANG the call answers 0 while the child still runs, which leaves the loop free
        // to check the deadline.
        const pid_t got = ::waitpid(child, &status, WNOHANG);
        if (got == child)
            return status;
        if (got < 0 && errno != EINTR)
            return -1;
        if (nowMs() >= deadline)
            break;
        // Polls every 5 ms: with the default 120000 ms that is at most about 24000 rounds.
        const std::timespec pause{0, 5 * 1000 * 1000};
        ::nanosleep(&pause, nullptr);
    }
    if (timedOut)
        *timedOut = true;
    ::kill(child, SIGKILL);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return -1;
}

std::size_t readFromChild(int fd, void *data, std::size_t size, int ms)
{
    auto *to = static_cast<char *>(data);
    std::size_t done = 0;
    while (done < size) {
        pollfd p{fd, POLLIN, 0};
        // The wait of ms restarts for each part read, so a child that sends slowly but steadily
        // can take longer than ms in all.
        const int ready = ::poll(&p, 1, ms);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            break;
        const ssize_t n = ::read(fd, to + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        // A read of 0 is end of file: the writer closed its end, and fewer than size bytes are
        // answered.
        if (n <= 0)
            break;
        done += std::size_t(n);
    }
    return done;
}

bool writeToChild(int fd, const void *data, std::size_t size)
{
    // SIGPIPE held back for this thread during the write, and taken if the
    // write raised it: the write fails with EPIPE instead.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    // A SIGPIPE that was pending before the write is not this write's, so it is left pending for
    // the thread to receive.
    const bool alreadyPending = sigismember(&pending, SIGPIPE) == 1;
    sigset_t before;
    ::pthread_sigmask(SIG_BLOCK, &pipe, &before);
    const auto *from = static_cast<const char *>(data);
    bool ok = true;
    while (size > 0) {
        const ssize_t n = ::write(fd, from, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        from += n;
        size -= std::size_t(n);
    }
    if (!ok && !alreadyPending) {
        const std::timespec none{0, 0};
        // Takes the SIGPIPE this failed write raised, with a zero timeout, so restoring the mask
        // below does not deliver it and end the process.
        while (::sigtimedwait(&pipe, nullptr, &none) < 0 && errno == EINTR) {
        }
    }
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return ok;
}

pid_t endedProcess()
{
    // Buffers are flushed before the fork; the child leaves through _exit, which skips exit
    // handlers and stdio flushing.
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    waitForChild(child);
    return child;
}

} // namespace quillet::test
