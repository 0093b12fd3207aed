#pragma once

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

namespace quillet {

// One file on the disk, whatever its name. Device and inode alone are not
// enough: a file system hands a freed inode number straight to the next new
// file, which the birth time tells apart. Where the file system keeps none,
// the last change of the content stands in, which a rename keeps too; it
// tells a reused number apart as finely as the file system's clock.
struct FileIdentity
{
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t bornSeconds = 0;
    std::uint32_t bornNanoseconds = 0;
    friend bool operator==(const FileIdentity &, const FileIdentity &) = default;

    // Enough only while a handle of the file is held open, since then its
    // number cannot go to another file.
    bool sameInode(const FileIdentity &other) const { return device == other.device && inode == other.inode; }
};

// What one look at a name found, links not followed. Everything about a
// name is decided from one look: between two, another program may have put
// something else there.
struct EntryLook
{
    enum class Kind {
        Missing,
        File,       // a regular file
        Link,       // a symbolic link, whatever it points at
        Folder,
        Other,      // a FIFO, a socket, a device
        Unreadable, // the look failed
    };
    Kind kind = Kind::Missing;
    FileIdentity identity; // unless Missing or Unreadable
    unsigned mode = 0;     // st_mode
    int error = 0;         // Unreadable: the system's error number
};

// Tests drop the birth time to see the identity a file system without one
// gives.
enum class BirthTime { Asked, Dropped };

// `name` in the folder of handle `folder` (or AT_FDCWD).
EntryLook lookAt(int folder, const char *name, BirthTime birth = BirthTime::Asked);
EntryLook lookAt(const QString &path);
// Of any handle, O_PATH too; none when the system cannot tell.
std::optional<FileIdentity> identityOfOpenFile(int fd, BirthTime birth = BirthTime::Asked);

// For tests: a file system that renumbers files (FUSE exFAT and FAT give a
// file a new inode number when it leaves the kernel's cache). While one
// lives, every identity the two reads above give, of a name or of a handle,
// is the one `renumbered` makes of it; identities read before stay as they
// were. A run's reads are made in every layer it goes through (the moves,
// the temporary file, the lock, the record of its changes), so that this
// one seam reaches them all. One at a time; set and ended while no other
// thread reads identities.
class RenumberedIdentities
{
public:
    explicit RenumberedIdentities(std::function<FileIdentity(const FileIdentity &)> renumbered);
    ~RenumberedIdentities();
    RenumberedIdentities(const RenumberedIdentities &) = delete;
    RenumberedIdentities &operator=(const RenumberedIdentities &) = delete;

private:
    std::function<FileIdentity(const FileIdentity &)> m_renumbered;
};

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
    // The handle, no longer closed here: its new owner closes it.
    int release()
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }

private:
    int m_fd;
};

// Writes the whole of `data`, retrying what the system took only in part;
// false (errno set, EIO for a write that made no progress) otherwise.
bool writeAll(int fd, const void *data, std::size_t size);

// 0 when `fd` is open on a regular file; else EISDIR for a folder, EINVAL
// for anything else, or the system's error.
int regularFileError(int fd);

// Opens `path` for reading, links followed, only when it is a regular file:
// opened without waiting (a FIFO or a device would hold the open or the
// reads for ever), checked through that handle, then left blocking. -1 with
// errno set otherwise: EISDIR for a folder, EINVAL for anything else.
int openRegularFile(const QByteArray &path);

} // namespace quillet
