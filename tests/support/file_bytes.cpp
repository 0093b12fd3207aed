/*
 * Whole-file read and write helpers for tests, and a probe of whether a folder's file system keeps
 * extended attributes.
 */
#include "support/file_bytes.h"

#include <QFile>

#include <sys/xattr.h>
#include <unistd.h>

namespace quillet::test {

QByteArray fileBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool putFileBytes(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

bool fileSystemKeepsMarks(const QString &folder)
{
    const QString probe = folder + QStringLiteral("/mark-probe");
    const QByteArray path = QFile::encodeName(probe);
    if (!putFileBytes(probe, QByteArrayLiteral("probe")))
        return false;
    // Sets a user.* attribute on a throwaway file: success shows the file system keeps such
    // attributes. The probe file is removed either way.
    const bool kept = ::setxattr(path.constData(), "user.probe", "1", 1, 0) == 0;
    ::unlink(path.constData());
    return kept;
}

} // namespace quillet::test
