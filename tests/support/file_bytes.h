#pragma once

#include <QByteArray>
#include <QString>

namespace quillet::test {

// The whole content of a file; empty when it cannot be read.
QByteArray fileBytes(const QString &path);
// Writes `bytes` as the whole content of `path`, made when missing; false
// when that fails.
bool putFileBytes(const QString &path, const QByteArray &bytes);
// Whether the file system of `folder` keeps extended attributes (the mark
// the program puts on its outputs): the machine's answer, never the
// product's.
bool fileSystemKeepsMarks(const QString &folder);

} // namespace quillet::test
