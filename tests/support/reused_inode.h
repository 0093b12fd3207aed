#pragma once

#include <QByteArray>
#include <QString>

namespace quillet::test {

// Another program removes the file at `path` and writes a new one there,
// with `bytes`, that the file system gives the removed file's inode number:
// by device and inode alone the two would pass for one file. Files that get
// other numbers first are kept aside (and removed at the end) until the
// number comes; the new file is made once the file system's clock has moved
// past the removed file's times, so that those can tell the two apart as
// the file system itself can. False when the number never came (a file
// system that hands out fresh numbers, or another program took it first):
// the caller skips.
bool replaceOnTheSameInode(const QString &path, const QByteArray &bytes);

} // namespace quillet::test
