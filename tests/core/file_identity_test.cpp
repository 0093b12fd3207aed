// What tells one file from another whatever its name: a new file on a freed
// inode number is another file, a rename keeps the identity.

#include "core/file_identity.h"
#include "support/file_bytes.h"
#include "support/reused_inode.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>

#include <ctime>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace quillet;
using quillet::test::fileBytes;
namespace test = quillet::test;


// The file system hands a freed number to the next new file: the identity
// still tells the two apart. A rename, which is how every file gets its
// name, leaves it as it was.
TEST(FileIdentity, ANewFileOnAFreedInodeNumberIsAnotherFileAndARenameKeepsIt)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("out.pdf"));
    ASSERT_TRUE(test::putFileBytes(path, QByteArrayLiteral("ours")));
    const EntryLook ours = lookAt(path);
    ASSERT_EQ(ours.kind, EntryLook::Kind::File);

    const QString renamed = dir.filePath(QStringLiteral("renamed.pdf"));
    ASSERT_EQ(::rename(QFile::encodeName(path).constData(), QFile::encodeName(renamed).constData()), 0);
    EXPECT_EQ(lookAt(renamed).identity, ours.identity) << "a rename keeps the identity";
    ASSERT_EQ(::rename(QFile::encodeName(renamed).constData(), QFile::encodeName(path).constData()), 0);

    QUILLET_REPLACE_ON_THE_SAME_INODE(path, QByteArrayLiteral("another program's"));
    const EntryLook theirs = lookAt(path);
    ASSERT_EQ(theirs.kind, EntryLook::Kind::File);
    ASSERT_TRUE(theirs.identity.sameInode(ours.identity)) << "the same device and inode number";
    EXPECT_NE(theirs.identity, ours.identity) << "yet another file";

    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(identityOfOpenFile(fd), theirs.identity) << "the handle and the name agree";
    ::close(fd);
}

// On a file system that keeps no birth time, the last change of the content
// stands in for it: the identity is that time, to the nanosecond, and a
// rename or a change of the permissions (which change the file's status
// time) leaves it as it was.
TEST(FileIdentityWithoutBirthTime, IsTheLastChangeOfTheContentAndARenameKeepsIt)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("out.pdf"));
    ASSERT_TRUE(test::putFileBytes(path, QByteArrayLiteral("ours")));
    const QByteArray native = QFile::encodeName(path);
    // Read 2017, content changed 2020.
    const std::timespec times[2] = {{1500000000, 1}, {1600000000, 123456789}};
    ASSERT_EQ(::utimensat(AT_FDCWD, native.constData(), times, 0), 0);
    struct stat st;
    ASSERT_EQ(::stat(native.constData(), &st), 0);

    const EntryLook look = lookAt(AT_FDCWD, native.constData(), BirthTime::Dropped);
    ASSERT_EQ(look.kind, EntryLook::Kind::File);
    EXPECT_EQ(look.identity.device, std::uint64_t(st.st_dev));
    EXPECT_EQ(look.identity.inode, std::uint64_t(st.st_ino));
    EXPECT_EQ(look.identity.bornSeconds, 1600000000);
    EXPECT_EQ(look.identity.bornNanoseconds, 123456789u);

    const int fd = ::open(native.constData(), O_PATH | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(identityOfOpenFile(fd, BirthTime::Dropped), look.identity) << "its handle agrees";
    ::close(fd);

    ASSERT_EQ(::chmod(native.constData(), 0600), 0);
    const QString renamed = dir.filePath(QStringLiteral("renamed.pdf"));
    ASSERT_TRUE(QFile::rename(path, renamed));
    EXPECT_EQ(lookAt(AT_FDCWD, QFile::encodeName(renamed).constData(), BirthTime::Dropped).identity,
              look.identity)
        << "renamed and its permissions changed: the same file";
}

// A new file on the freed inode number, written once the file system's
// clock has moved on, is another file without the birth time too.
TEST(FileIdentityWithoutBirthTime, ANewFileOnAFreedInodeNumberIsAnotherFile)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("out.pdf"));
    ASSERT_TRUE(test::putFileBytes(path, QByteArrayLiteral("ours")));
    const QByteArray native = QFile::encodeName(path);
    const EntryLook ours = lookAt(AT_FDCWD, native.constData(), BirthTime::Dropped);
    QUILLET_REPLACE_ON_THE_SAME_INODE(path, QByteArrayLiteral("another program's"));
    const EntryLook theirs = lookAt(AT_FDCWD, native.constData(), BirthTime::Dropped);
    ASSERT_TRUE(theirs.identity.sameInode(ours.identity));
    EXPECT_NE(theirs.identity, ours.identity);
}
