#pragma once

#include <QByteArray>

namespace quillet {

// Closes a file handle on every way out.
class FileHandle
{
public:
    explicit FileHandle(int fd = -1) : m_fd(fd) {}
    ~FileHandle();
    FileHandle(const FileHandle &) = delete;
    FileHandle &operator=(const FileHandle &) = delete;

    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }

private:
    int m_fd;
};

// Opens `path` for reading, links followed, only when it is a regular file.
// Opened without waiting (a FIFO or a device would hold the open, or the
// reads, for ever), then checked through that handle, so what is read is
// what was checked; the handle is then left blocking, as a regular file's
// reads are anyway. -1 with errno set otherwise: EISDIR for a folder,
// EINVAL for anything else that is not a regular file.
int openRegularFile(const QByteArray &path);

} // namespace quillet
