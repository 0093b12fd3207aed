/*
 * Puts the output mark on a new file through its AtomicFile, and later tells whether a named entry
 * is still a given file that carries the mark, reading identity and attribute through one handle.
 */
#include "core/output_mark.h"

#include "core/atomic_file.h"

#include <QByteArray>

#include <cerrno>

#include <fcntl.h>
#include <sys/xattr.h>

namespace quillet {

namespace {

constexpr char kMarkValue[] = "1";

} // namespace

int markAsOutput(AtomicFile &file)
{
    return file.setAttribute(kOutputMarkAttribute, QByteArray(kMarkValue));
}

bool markedAsOutput(int folder, const char *name, const FileIdentity &seen)
{
    const FileHandle file(::openat(folder, name, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
    if (!file.valid() || regularFileError(file.get()) != 0)
        return false;
    if (identityOfOpenFile(file.get()) != seen)
        return false;
    char value[sizeof kMarkValue] = {};
    // The buffer holds one byte more than the mark, so any longer value comes back longer or
    // fails, and only the mark's exact bytes pass.
    const ssize_t n = ::fgetxattr(file.get(), kOutputMarkAttribute, value, sizeof value);
    return n == ssize_t(sizeof kMarkValue - 1) && QByteArray(value, n) == kMarkValue;
}

} // namespace quillet
