#pragma once

#include <QByteArray>
#include <QString>

namespace quillet {

// Writes a file so that it appears whole or not at all. The bytes go,
// unbuffered, into a new file of an unpredictable name beside the target;
// commit() replaces the target with it only once every byte is known to be
// on the disk (each write checked, fsync, close). Any failure leaves the
// target as it was and removes the new file. A target that is a symbolic
// link is refused: the output is never written through a link.
//
// The first failure is kept (its errno and text); later writes are ignored
// and commit() fails. Nothing here throws.
class AtomicFile
{
public:
    explicit AtomicFile(const QString &path);
    // Removes the new file unless it was committed.
    ~AtomicFile();
    AtomicFile(const AtomicFile &) = delete;
    AtomicFile &operator=(const AtomicFile &) = delete;

    // Creates the new file; false (with the reason kept) when it cannot be.
    bool open();
    // Writes all of data; false once any write has failed.
    bool write(const char *data, qint64 size);
    bool write(const QByteArray &bytes) { return write(bytes.constData(), bytes.size()); }
    // Puts the complete file in the target's place; false, with the target
    // untouched and the new file gone, when anything failed.
    bool commit();
    // Drops what was written; the target stays as it was.
    void cancel();

    const QString &fileName() const { return m_path; }
    bool failed() const { return m_error != 0; }
    // The errno of the first failure, 0 when none.
    int error() const { return m_error; }
    // The system's message for error() (or the refusal of a link); empty
    // when nothing failed.
    QString errorString() const { return m_errorString; }

private:
    void fail(int error);
    void failLink();
    bool targetIsLink();
    void discard();

    QString m_path;
    QByteArray m_target;    // the target's path, as the system takes it
    QByteArray m_temporary; // the new file's path while it exists
    int m_fd = -1;
    int m_error = 0;
    QString m_errorString;
    bool m_committed = false;
};

} // namespace quillet
