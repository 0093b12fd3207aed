#pragma once

#include <QByteArray>

#include <cstdint>
#include <functional>
#include <optional>

namespace quillet {

struct FileIdentity;

// Who made a lock: enough for a program of the same user on the same
// machine to tell whether its maker still runs.
struct LockHolder
{
    std::int64_t pid = 0;
    std::uint64_t started = 0; // the process's start, in clock ticks since the machine started
    std::int64_t user = -1;
    QByteArray boot;         // the running kernel's boot id
    QByteArray machine;      // the installation's machine id (may be empty)
    QByteArray pidNamespace; // in which the pid is counted
    QByteArray host;         // for whoever finds the file
    friend bool operator==(const LockHolder &, const LockHolder &) = default;
};

LockHolder thisProcessAsHolder();
// The bytes of a lock file, and back (none for what no lock of ours holds).
QByteArray lockRecord(const LockHolder &holder);
std::optional<LockHolder> readLockRecord(const QByteArray &bytes);

// The lock's name for `name`: hidden, marked as ours, with the name's start
// for the user and a hash of the whole name, so that it fits in 255 bytes
// and differs for every name. Case is folded: FAT and exFAT hold two names
// that differ only in case as one file.
QByteArray lockNameFor(const QByteArray &name);

// A lock on one name of a folder, held while that name is checked and
// replaced where the file system cannot do both in one step: a file made
// beside it with an exclusive create, which every file system has. Only one
// of our programs holds it at a time; other programs are not stopped. A lock
// whose maker has ended (this user, this machine, its process gone) is
// cleared; any other is waited for briefly, then reported Taken, and never
// removed.
class NameLock
{
public:
    enum class State {
        Held,
        Taken,  // another program holds it, or held it and cannot be judged gone
        Failed, // no lock could be made (error says why)
    };

    // `folder`: a handle kept open as long as the lock. `beforeStaleCleared`
    // (tests) runs just before a lock judged stale is moved aside.
    NameLock(int folder, const QByteArray &name, std::function<void()> beforeStaleCleared = {});
    // Removes the lock, if it is still the one made here.
    ~NameLock();
    NameLock(const NameLock &) = delete;
    NameLock &operator=(const NameLock &) = delete;

    State state() const { return m_state; }
    bool held() const { return m_state == State::Held; }
    // Held, and its file still at its name: a clearer that took a fresh lock
    // for a stale one, and could not give it back, leaves it held nowhere.
    bool stillHeld() const;
    int error() const { return m_error; }

private:
    bool goneOrCleared();
    bool clearStale(const FileIdentity &judged);
    void release();

    int m_folder;
    QByteArray m_name;
    int m_fd = -1;
    int m_noted = -1;
    State m_state = State::Failed;
    int m_error = 0;
    std::function<void()> m_beforeStaleCleared;
};

} // namespace quillet
