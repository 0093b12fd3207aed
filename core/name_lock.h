#pragma once

#include "core/file_identity.h"

#include <QByteArray>

#include <cstdint>
#include <functional>
#include <optional>

namespace quillet {

// A lock on one name of a folder, held while that name is checked and
// replaced where the file system has no call that does both in one step:
// a file made beside it with an exclusive create (O_CREAT|O_EXCL), which
// every file system has, and removed after. Among our programs only one
// holds it at a time; what other programs do to the name is not stopped.

// Who made a lock: enough for a program of the same user on the same
// machine to tell whether its maker still runs, and nothing for anyone
// else to judge it by.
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

// This process, as its locks record it.
LockHolder thisProcessAsHolder();
// The bytes of a lock file, and back (none for what no lock of ours holds).
QByteArray lockRecord(const LockHolder &holder);
std::optional<LockHolder> readLockRecord(const QByteArray &bytes);

// The lock's name for `name`: hidden, with the program's mark, a part of
// the name to tell the user whose it is, and a hash of the whole name, so
// that it stays within a file name's 255 bytes whatever the name's length
// and differs for every name. Letter case folded first: on FAT and exFAT
// two names that differ only in case are one file, and must share one lock.
QByteArray lockNameFor(const QByteArray &name);

class NameLock
{
public:
    enum class State {
        Held,
        Taken,  // another program holds it, or held it and cannot be judged gone
        Failed, // no lock could be made (error says why)
    };

    // Takes the lock of `name` in the folder of handle `folder`, which the
    // caller keeps open as long as the lock. A lock whose maker is known to
    // have ended (the same user, the same machine, its process gone) is
    // cleared; any other is waited for, briefly, then reported Taken: a
    // lock of another user or another machine is never judged, never
    // removed.
    // `beforeStaleCleared` (tests) runs when a lock judged stale is about
    // to be cleared, once checked still at its name, just before it is
    // moved aside.
    NameLock(int folder, const QByteArray &name, std::function<void()> beforeStaleCleared = {});
    // Removes the lock, if it is still the one made here.
    ~NameLock();
    NameLock(const NameLock &) = delete;
    NameLock &operator=(const NameLock &) = delete;

    State state() const { return m_state; }
    bool held() const { return m_state == State::Held; }
    int error() const { return m_error; }

private:
    void take();
    bool clearIfStale(const FileIdentity &seen);

    int m_folder;
    QByteArray m_name;
    int m_fd = -1;
    int m_noted = -1;
    State m_state = State::Failed;
    int m_error = 0;
    std::function<void()> m_beforeStaleCleared;
};


} // namespace quillet
