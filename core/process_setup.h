#pragma once

#include <ctime>
#include <optional>

namespace quillet {

// What every process of the product sets up before anything else, the
// program and its command-line driver alike:
// - SIGXFSZ is ignored, so that a write past the file-size limit fails with
//   EFBIG and is reported like a full disk instead of killing the program;
// - the moment the program began is kept (see programStart).
// Safe to call more than once; the first call's moment stays.
void setUpProcess();

// When setUpProcess first ran, on the clock the file systems stamp file
// times with (coarse real time), so that a file made after it never carries
// an earlier change time. None when setUpProcess never ran.
std::optional<std::timespec> programStart();

// Whether moment `a` is `b` or later.
inline bool notEarlier(const std::timespec &a, const std::timespec &b)
{
    return a.tv_sec > b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec >= b.tv_nsec);
}

} // namespace quillet
