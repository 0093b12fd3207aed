#pragma once

#include "core/file_identity.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>
#include <utility>

namespace quillet {

// Writes a file so that it appears whole or not at all. The bytes go,
// unbuffered, into a new hidden file beside the target whose name says
// whose it is (temporaryNameFor);
// commit() puts it in the target's place only once every byte is known to be
// on the disk (each write checked, fsync, close). Any failure leaves the
// target as it was and removes the new file. The work is done relative to the
// target's folder as open() found it, so a folder moved meanwhile takes the
// new file along and keeps no stray one.
//
// The first failure is kept (its errno and text); later writes are ignored
// and commit() fails. Nothing here throws.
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
    // What commit() may put the new file in place of.
    enum class Replace {
        // Whatever regular file has the name: a file the user named. A
        // device, a FIFO or a socket there is never replaced.
        Any,
        // Nothing: the name was found free and is claimed only while it is;
        // taken meanwhile, commit() fails with EEXIST and keeps the bytes
        // for commitAs().
        Nothing,
        // Only the file replaceOnly() names; a free name is claimed, and any
        // other entry there fails the commit with EEXIST as for Nothing.
        // The older file is swapped out in one step and checked after the
        // swap, so a file put there just before is given its name back; a
        // file system that cannot swap has it checked, then renamed over,
        // under the name's lock (replaceFile): none of our programs puts a
        // file there between the two calls, another program may (it is
        // replaced).
        Known,
    };

    explicit AtomicFile(const QString &path, Links links = Links::Refuse);
    // Removes the new file unless it was committed.
    ~AtomicFile();
    AtomicFile(const AtomicFile &) = delete;
    AtomicFile &operator=(const AtomicFile &) = delete;

    // Before open(): claim the name only while it is free.
    void claimOnly() { m_replace = Replace::Nothing; }
    // Before open(): replace only the file of that identity.
    void replaceOnly(const FileIdentity &identity)
    {
        m_replace = Replace::Known;
        m_known = identity;
    }

    // Before commit(): `record` is given the complete file's identity, read
    // from its own handle, before any name of the folder shows the file, so
    // that whoever sees it there can already know it for ours; `withdraw`
    // is given it back when the file then never shows (a failed commit, a
    // cancel), once, however many names were tried.
    void recordWith(std::function<void(const FileIdentity &)> record,
                    std::function<void(const FileIdentity &)> withdraw)
    {
        m_record = std::move(record);
        m_withdraw = std::move(withdraw);
    }

    // Before commit(): a handle on the new file, open for reading, is kept
    // past the commit for takeHandle(), so that the file can be read again
    // whatever another program does to its name afterwards.
    void keepHandle() { m_keepHandle = true; }
    // After a successful commit with keepHandle(): that handle, which the
    // caller now owns (closes); -1 otherwise, or once taken.
    int takeHandle();

    // For tests: called in a Known commit once the file at the name has
    // been checked and just before it is swapped out.
    void beforeSwap(std::function<void()> hook) { m_beforeSwap = std::move(hook); }
    // For tests: called in a Known commit once the swap is done, before
    // the file that came out is checked.
    void afterSwap(std::function<void()> hook) { m_afterSwap = std::move(hook); }
    // For tests: called with the new file's path as soon as it has its
    // name, before anything else is done.
    void afterRename(std::function<void(const QString &path)> hook) { m_afterRename = std::move(hook); }
    // For tests: called as soon as the temporary file is made.
    void afterTemporaryMade(std::function<void()> hook) { m_afterTemporaryMade = std::move(hook); }

    // Creates the new file; false (with the reason kept) when it cannot be.
    // A target that exists is refused when it is a folder, and when its
    // owner made it read-only (no write permission for the owner): such a
    // file is not replaced, not even by a user who could.
    bool open();
    // Writes all of data; false once any write has failed.
    bool write(const char *data, qint64 size);
    bool write(const QByteArray &bytes) { return write(bytes.constData(), bytes.size()); }
    // Puts the complete file in the target's place; false, with the target
    // untouched, when anything failed. The new file is gone then too, except
    // when the name was taken (nameTaken()): it waits for commitAs() or
    // cancel().
    bool commit();
    // After nameTaken(): the same bytes under `fileName`, in the same
    // folder, claimed only while that name is free, or put in place of the
    // file `replaceable` only (as Replace::Known). Fails like commit(),
    // nameTaken() again when that name is taken by anything else.
    bool commitAs(const QString &fileName,
                  const std::optional<FileIdentity> &replaceable = std::nullopt);
    // Drops what was written; the target stays as it was.
    void cancel();

    const QString &fileName() const { return m_path; }
    // Where the file is, once committed: the target's path, or the one that
    // commitAs() gave. Under Links::Follow, the link's final target.
    QString committedPath() const;
    // True once committed in place of an existing file.
    bool replaced() const { return m_replaced; }
    // The identity of the committed file, read from its own handle before
    // it got its name; none before the commit.
    const std::optional<FileIdentity> &committedIdentity() const { return m_identity; }
    // True when the last commit found its name taken.
    bool nameTaken() const { return m_nameTaken; }
    bool failed() const { return m_error != 0; }
    // The errno of the first failure, 0 when none (EEXIST while
    // nameTaken()).
    int error() const { return m_error; }
    // The system's message for error() (or the refusal of a link or of
    // what is not a regular file), followed by the name of a temporary file
    // that could not be removed, if any; empty when nothing failed.
    QString errorString() const;

private:
    void fail(int error);
    void failLink();
    void failNotRegular();
    bool nameWasTaken();
    bool claimFree();
    bool replaceKnown();
    bool resolveTarget();
    bool putInPlace();
    bool recordNewFile();
    void settle();
    void discard();
    void closeFolder();
    void closeKept();
    void track();
    void untrack();

    QString m_path;
    Links m_links;
    Replace m_replace = Replace::Any;
    FileIdentity m_known;
    QByteArray m_folder;    // the folder of the final target, as the system takes it
    QByteArray m_name;      // the final target's name in it
    QByteArray m_temporary; // the new file's name in the folder while it exists
    int m_folderFd = -1;
    int m_fd = -1;
    int m_kept = -1; // keepHandle()'s handle, from the commit on
    int m_tracked = -1; // the new file's entry among those a signal removes
    int m_error = 0;
    QString m_errorString;
    QString m_leftover; // a temporary file that could not be removed, and why
    std::optional<FileIdentity> m_identity;
    std::optional<FileIdentity> m_newIdentity; // the new file's, once complete
    std::function<void()> m_beforeSwap;
    std::function<void()> m_afterSwap;
    std::function<void(const QString &path)> m_afterRename;
    std::function<void()> m_afterTemporaryMade;
    std::function<void(const FileIdentity &)> m_record;
    std::function<void(const FileIdentity &)> m_withdraw;
    bool m_keepHandle = false;
    bool m_recorded = false;
    bool m_committed = false;
    bool m_replaced = false;
    bool m_nameTaken = false;
};

} // namespace quillet
