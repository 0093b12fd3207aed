#include "core/process_setup.h"

#include "core/interrupted_writes.h"
#include "core/running_writers.h"

#include <csignal>
#include <cstdlib>
#include <ctime>
#include <mutex>

#include <time.h>
#include <unistd.h>

namespace quillet {

namespace {

std::mutex g_mutex;
pid_t g_setUpFor = 0;
bool g_endRegistered = false;

void endOfProcess()
{
    processWriters().end();
}

} // namespace

void setUpProcess()
{
    const std::lock_guard<std::mutex> lock(g_mutex);
    if (g_setUpFor == ::getpid())
        return;
    g_setUpFor = ::getpid();
    ::signal(SIGXFSZ, SIG_IGN);
    removeTemporaryFilesOnTermination();
    // The clock the file systems stamp file times with, so that a list
    // written after this moment never carries an earlier time.
    std::timespec now{};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
    setUpProcessWriters(now);
    // Inherited by a forked child, which then ends its own writers.
    if (!g_endRegistered)
        g_endRegistered = std::atexit(endOfProcess) == 0;
}

} // namespace quillet
