#pragma once

#include "core/file_moves.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include <sys/types.h>

namespace quillet {

// Writes a file so that it appears whole or not at all, under a name that
// no one else's file loses. The states of the new file:
//
//          open()         write()...        finish()                commit() / commitAs()
//  (none) -------> Made -----------> Written --------> Synced --(Recorded)--> Named
//                   |                  |                | |
//                   |                  |                | +-> the name was taken: stays
//                   |                  |                |     Synced for another name
//                   +------------------+----------------+
//                       a failure, cancel(), the destructor
//                                      |
//                                      v
//                                  Withdrawn
//
//  state      m_fd    m_temporary  its note (m_note)     identity()  m_kept
//  Made       open    hidden name  in the table: ours    none        -1
//  Written    open    hidden name  in the table: ours    none        -1
//  Synced     closed  hidden name  in the table: ours    the file's  copy of m_fd, if keepHandle()
//  Named      closed  empty        forgotten             the file's  until takeHandle()
//  Withdrawn  closed  empty        forgotten             none        closed
//
// Made: a hidden file beside the target (temporaryNameFor), made with an
// exclusive create, noted in the signal's table just before, with a handle
// on it that tells it from any other file there. Synced: fsync,
// the identity read from the file's own handle, the handle closed (an error
// there still fails the write): every byte is known to be on the disk.
// Recorded is the caller's step: the identity listed as ours before any
// name shows the file (placeFile). Named: the target's name as decided,
// through the move that checks (moveChecked).
//
// Who removes the temporary file: discard(), on every way to Withdrawn; a
// signal that ends the process (SIGTERM, SIGINT, SIGHUP), through the table,
// while it is noted. During the move the note is told, before each call,
// what the hidden name may hold (moveChecked): the older file decided on,
// which a signal removes once the swap is done, or another program's file,
// which it gives back its name or leaves. Another program's file that took
// the name just before the swap and cannot be given it back is given a
// " (k)" name of its own where it can; ours then has the name and counts as
// written (displaced()).
//
// The work is done relative to the target's folder as open() found it, so a
// folder moved meanwhile takes the new file along. The first failure is kept
// (its errno and text); later calls fail. Nothing here throws.
class AtomicFile
{
public:
    // A symbolic link at the target's name.
    enum class Links {
        // Refused (ELOOP): the names the program picks are never written
        // through a link.
        Refuse,
        // Followed, through a chain, to the final target, which is then
        // replaced (made when the link dangles) when it is a regular file;
        // the link stays a link. For the files the user names and the
        // preferences.
        Follow,
    };

    explicit AtomicFile(const QString &path, Links links = Links::Refuse, const FileSystemWays &ways = {});
    // Removes the new file unless it was committed.
    ~AtomicFile();
    AtomicFile(const AtomicFile &) = delete;
    AtomicFile &operator=(const AtomicFile &) = delete;

    // Before open(), for a name the program picked: without either, whatever
    // regular file has the name is replaced (a file the user named; a
    // device, a FIFO or a socket is never replaced). claimOnly: the name is
    // claimed only while free; replaceOnly: only the file of that identity
    // is replaced, and a free name claimed. Anything else there fails the
    // commit with EEXIST (nameTaken()) and keeps the file for commitAs().
    void claimOnly() { m_decided = true; }
    void replaceOnly(const FileIdentity &identity)
    {
        m_decided = true;
        m_known = identity;
    }
    // Before finish(): a handle on the new file, open for reading, is kept
    // past the commit for takeHandle(), so that the file can be read again
    // whatever another program does to its name afterwards.
    void keepHandle() { m_keepHandle = true; }
    // After a successful commit with keepHandle(): that handle, which the
    // caller now owns (closes); -1 otherwise, or once taken.
    int takeHandle();
    // Before finish(): sets the extended attribute `name` of the new file
    // to `value` through its own handle, so that it goes with the file
    // under every name. 0, or the system's error (ENOTSUP where the file
    // system keeps none, EBADF when no file is open); the write goes on
    // either way.
    int setAttribute(const char *name, const QByteArray &value);

    // For tests: called in a replaceOnly commit once the file at the name
    // has been checked, just before it is swapped out; once the swap is
    // done, before what came out is checked; at the other moments of the
    // move (MoveHooks); with the new file's path as soon as it has its name.
    void beforeSwap(std::function<void()> hook) { m_moveHooks.checked = std::move(hook); }
    void afterSwap(std::function<void()> hook) { m_moveHooks.swapped = std::move(hook); }
    void setMoveHooks(MoveHooks hooks) { m_moveHooks = std::move(hooks); }
    void afterRename(std::function<void(const QString &path)> hook) { m_afterRename = std::move(hook); }
    // For tests: the exclusive create of the temporary file, openat's
    // arguments and answer.
    using Create = std::function<int(int folder, const char *name, int flags, mode_t mode)>;
    void createWith(Create create) { m_create = std::move(create); }

    // Made: false (with the reason kept) when the file cannot be. A target
    // that exists and is to be replaced is refused when it is a folder, and
    // when its owner made it read-only: such a file is not replaced, not even
    // by a user who could. The replacement keeps its permissions.
    bool open();
    // Written: all of data; false once any write has failed.
    bool write(const char *data, qint64 size);
    bool write(const QByteArray &bytes) { return write(bytes.constData(), bytes.size()); }
    // Synced; false, and the file withdrawn, when anything failed.
    bool finish();
    // Named (finish() first when not yet done): false, with the target
    // untouched, when anything failed; the file is withdrawn then too,
    // except when the name was taken (nameTaken()): it waits for commitAs()
    // or cancel().
    bool commit();
    // After nameTaken(): the same file under `fileName`, in the same folder,
    // claimed only while free, or put in place of the file `replaceable`
    // only. Fails like commit().
    bool commitAs(const QString &fileName, const std::optional<FileIdentity> &replaceable = std::nullopt);
    // Withdrawn; the target stays as it was.
    void cancel();

    const QString &fileName() const { return m_path; }
    // Where the file is, once committed: the target's path, or the one that
    // commitAs() gave. Under Links::Follow, the link's final target.
    QString committedPath() const;
    // True once committed in place of an existing file.
    bool replaced() const { return m_replaced; }
    // After a commit: empty, or, where another program put its file at the
    // name just before ours replaced it and it could not be given its name
    // back, what became of that file, for the user (ours has the name).
    const QString &displaced() const { return m_displaced; }
    // The new file's identity, read from its own handle, from Synced on.
    const std::optional<FileIdentity> &identity() const { return m_identity; }
    // True when the last commit found its name taken.
    bool nameTaken() const { return m_nameTaken; }
    bool failed() const { return m_error != 0; }
    // The errno of the first failure, 0 when none (EEXIST while
    // nameTaken()).
    int error() const { return m_error; }
    // The system's message for error() (or the refusal of a link or of
    // what is not a regular file), followed by what was left behind (a
    // temporary file that could not be removed, an older file); empty when
    // nothing failed.
    QString errorString() const;

private:
    void fail(int error, const QString &text = QString());
    bool resolveTarget();
    bool putInPlace();
    void settle();
    void discard();

    QString m_path;
    Links m_links;
    FileSystemWays m_ways;
    bool m_decided = false;
    std::optional<FileIdentity> m_known;
    QByteArray m_folder;    // the folder of the final target, as the system takes it
    QByteArray m_name;      // the final target's name in it
    QByteArray m_temporary; // the new file's name in the folder while it is ours to remove
    int m_folderFd = -1;
    int m_fd = -1;
    int m_kept = -1;    // keepHandle()'s handle, from Synced on
    std::unique_ptr<NotedTemporary> m_note; // the temporary name's in the signal's table
    int m_error = 0;
    QString m_errorString;
    QString m_leftover;
    QString m_displaced;
    std::optional<FileIdentity> m_identity;
    MoveHooks m_moveHooks;
    std::function<void(const QString &path)> m_afterRename;
    Create m_create;
    bool m_keepHandle = false;
    bool m_synced = false;
    bool m_committed = false;
    bool m_replaced = false;
    bool m_nameTaken = false;
};

} // namespace quillet
