#pragma once

#include <QByteArray>
#include <QString>

#include <gtest/gtest.h>

#include <string>

namespace quillet::test {

// What came of putting a new file on a removed file's inode number.
struct InodeReuse
{
    enum class Outcome {
        Reused,       // the new file has the removed file's number
        FreshNumbers, // the file system never hands a freed number on (tmpfs, btrfs)
        NotBack,      // the number did not come back in time: another program holds it
        Failed,       // the files could not be made or looked at
    };
    Outcome outcome = Outcome::Failed;
    std::string why; // unless Reused
};

// Another program removes the file at `path` and writes a new one there,
// with `bytes`, that the file system gives the removed file's inode number:
// by device and inode alone the two would pass for one file. Files that get
// other numbers are kept aside (and removed at the end) until the number
// comes; where another program has taken it, the attempts go on, the files
// kept aside let go now and then, until it is freed again, for two minutes
// at most. The new file is made once the file system's clock has moved past
// the removed file's times, so that those can tell the two apart as the
// file system itself can.
InodeReuse replaceOnTheSameInode(const QString &path, const QByteArray &bytes);

} // namespace quillet::test

// In a test, its SetUp or a helper they call: replaceOnTheSameInode, the
// test skipped where the file system never hands a freed number on (a fact
// of the machine), failed where the number did not come back.
#define QUILLET_REPLACE_ON_THE_SAME_INODE(path, bytes)                                          \
    do {                                                                                       \
        const ::quillet::test::InodeReuse reuse_ = ::quillet::test::replaceOnTheSameInode(path, bytes); \
        if (reuse_.outcome == ::quillet::test::InodeReuse::Outcome::FreshNumbers)              \
            GTEST_SKIP() << reuse_.why;                                                        \
        if (reuse_.outcome != ::quillet::test::InodeReuse::Outcome::Reused)                    \
            FAIL() << reuse_.why;                                                              \
    } while (0)
