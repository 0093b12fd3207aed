#include "core/process_setup.h"

#include "core/running_writers.h"

#include <csignal>
#include <mutex>

#include <time.h>

namespace quillet {

namespace {

std::once_flag g_once;
std::optional<std::timespec> g_start;

} // namespace

void setUpProcess()
{
    std::call_once(g_once, [] {
        ::signal(SIGXFSZ, SIG_IGN);
        writers::registerThisProcess();
        std::timespec now{};
        if (::clock_gettime(CLOCK_REALTIME_COARSE, &now) == 0)
            g_start = now;
    });
}

std::optional<std::timespec> programStart()
{
    return g_start;
}

} // namespace quillet
