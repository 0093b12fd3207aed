// What tells one file from another whatever its name, and the removal that
// takes only the file it was meant for: a new file on a freed inode number,
// or one put at the name at any moment, is another program's and stays.

#include "core/file_identity.h"
#include "support/file_bytes.h"
#include "support/reused_inode.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

using namespace quillet;
using quillet::test::fileBytes;
using quillet::test::replaceOnTheSameInode;

namespace {

bool put(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// A new file renamed into place, as a careful program does.
bool anotherProgramWrites(const QString &target)
{
    const QString fresh = target + QStringLiteral(".theirs");
    return put(fresh, QByteArrayLiteral("another program's"))
           && ::rename(QFile::encodeName(fresh).constData(), QFile::encodeName(target).constData()) == 0;
}

QStringList entries(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                                  QDir::Name);
}

} // namespace

// The file system hands a freed number to the next new file: the identity
// still tells the two apart. A rename, which is how every file gets its
// name, leaves it as it was.
TEST(FileIdentity, ANewFileOnAFreedInodeNumberIsAnotherFileAndARenameKeepsIt)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("out.pdf"));
    ASSERT_TRUE(put(path, QByteArrayLiteral("ours")));
    const EntryLook ours = lookAt(path);
    ASSERT_EQ(ours.kind, EntryLook::Kind::File);

    const QString renamed = dir.filePath(QStringLiteral("renamed.pdf"));
    ASSERT_EQ(::rename(QFile::encodeName(path).constData(), QFile::encodeName(renamed).constData()), 0);
    EXPECT_EQ(lookAt(renamed).identity, ours.identity) << "a rename keeps the identity";
    ASSERT_EQ(::rename(QFile::encodeName(renamed).constData(), QFile::encodeName(path).constData()), 0);

    if (!replaceOnTheSameInode(path, QByteArrayLiteral("another program's")))
        GTEST_SKIP() << "the file system gave the new file another number";
    const EntryLook theirs = lookAt(path);
    ASSERT_EQ(theirs.kind, EntryLook::Kind::File);
    ASSERT_TRUE(theirs.identity.sameInode(ours.identity)) << "the same device and inode number";
    EXPECT_NE(theirs.identity, ours.identity) << "yet another file";

    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(identityOfOpenFile(fd), theirs.identity) << "the handle and the name agree";
    ::close(fd);
}

// removeIfStill takes the file it was given, and nothing that has its name
// instead, whenever that came.
namespace {

enum class Meanwhile {
    Nothing,
    Removed,
    AnotherFileRenamedIn,
    AnotherFileOnTheSameInode, // removed, and a new file given its number
    AFolder,
    AnotherFileJustBeforeTheMoveAside, // once the file was held and checked
};

struct RemovalCase
{
    const char *name;
    Meanwhile meanwhile;
    Removal expected;
    FileSystemWays ways = {};
};

void PrintTo(const RemovalCase &c, std::ostream *os)
{
    *os << c.name;
}

class RemoveIfStill : public ::testing::TestWithParam<RemovalCase>
{
protected:
    void TearDown() override { simulateFileSystemWays({}); }
};

} // namespace

TEST_P(RemoveIfStill, TakesOnlyTheFileItWasGiven)
{
    const RemovalCase &c = GetParam();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("out.pdf"));
    ASSERT_TRUE(put(path, QByteArrayLiteral("ours")));
    const FileIdentity ours = lookAt(path).identity;

    std::function<void()> hook;
    switch (c.meanwhile) {
    case Meanwhile::Nothing:
        break;
    case Meanwhile::Removed:
        ASSERT_TRUE(QFile::remove(path));
        break;
    case Meanwhile::AnotherFileRenamedIn:
        ASSERT_TRUE(anotherProgramWrites(path));
        break;
    case Meanwhile::AnotherFileOnTheSameInode:
        if (!replaceOnTheSameInode(path, QByteArrayLiteral("another program's")))
            GTEST_SKIP() << "the file system gave the new file another number";
        break;
    case Meanwhile::AFolder:
        ASSERT_TRUE(QFile::remove(path));
        ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("out.pdf")));
        break;
    case Meanwhile::AnotherFileJustBeforeTheMoveAside:
        hook = [&] { ASSERT_TRUE(anotherProgramWrites(path)); };
        break;
    }
    simulateFileSystemWays(c.ways);

    EXPECT_EQ(removeIfStill(path, ours, hook), c.expected);

    switch (c.meanwhile) {
    case Meanwhile::Nothing:
    case Meanwhile::Removed:
        EXPECT_EQ(entries(dir.path()), QStringList());
        break;
    case Meanwhile::AFolder:
        EXPECT_EQ(entries(dir.path()), QStringList{QStringLiteral("out.pdf")});
        EXPECT_TRUE(QFileInfo(path).isDir());
        break;
    default:
        EXPECT_EQ(entries(dir.path()), QStringList{QStringLiteral("out.pdf")}) << "nothing is left aside";
        EXPECT_EQ(fileBytes(path), QByteArrayLiteral("another program's"));
        break;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RemoveIfStill,
    ::testing::Values(
        RemovalCase{"StillThere", Meanwhile::Nothing, Removal::Removed},
        RemovalCase{"AlreadyGone", Meanwhile::Removed, Removal::Gone},
        RemovalCase{"AnotherFileInItsPlace", Meanwhile::AnotherFileRenamedIn, Removal::NotThatFile},
        RemovalCase{"AnotherFileOnItsInodeNumber", Meanwhile::AnotherFileOnTheSameInode, Removal::NotThatFile},
        RemovalCase{"AFolderInItsPlace", Meanwhile::AFolder, Removal::NotThatFile},
        RemovalCase{"AnotherFileJustBeforeTheMoveAside", Meanwhile::AnotherFileJustBeforeTheMoveAside,
                    Removal::NotThatFile},
        RemovalCase{"StillThereWithHardLinksOnly", Meanwhile::Nothing, Removal::Removed,
                    FileSystemWays{false, true, true}},
        RemovalCase{"AnotherFileJustBeforeTheMoveAsideWithHardLinksOnly",
                    Meanwhile::AnotherFileJustBeforeTheMoveAside, Removal::NotThatFile,
                    FileSystemWays{false, true, true}},
        RemovalCase{"AnotherFileJustBeforeTheMoveAsideWithNeitherWay",
                    Meanwhile::AnotherFileJustBeforeTheMoveAside, Removal::NotThatFile,
                    FileSystemWays{false, true, false}}),
    [](const ::testing::TestParamInfo<RemovalCase> &info) { return std::string(info.param.name); });
