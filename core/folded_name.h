#pragma once

#include <QByteArray>

namespace quillet {

// `name` (a file name or a path, as the system takes it) as FAT and exFAT
// compare names: they hold two names that differ only in letter case as one
// file, and FUSE exFAT shows each spelling with an inode number of its own.
// Capitals first, so that letters with one capital join ("ı" and "i"), then
// Unicode's folding; a name that is no UTF-8 has its ASCII letters folded.
// Joining more names than a file system does only ever keeps a file. The
// one folding of every name the program compares: a lock's name and the
// names listed as ours or another program's.
QByteArray foldedName(const QByteArray &name);

} // namespace quillet
