// The writer behind every file the program makes: the target is replaced
// only by a complete file, nothing half-written stays, links are refused.

#include "core/atomic_file.h"
#include "support/file_bytes.h"
#include "support/file_size_limit.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

using namespace quillet;
using quillet::test::childEnd;
using quillet::test::fileBytes;
using quillet::test::runWithFileSizeLimit;

namespace {

class AtomicFileTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    QString path(const QString &name) const { return dir.filePath(name); }

    static bool put(const QString &file, const QByteArray &bytes)
    {
        QFile f(file);
        return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
    }

    // Every entry of the folder, hidden ones too.
    QStringList entries() const
    {
        return QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden
                                              | QDir::System,
                                          QDir::Name);
    }

    QTemporaryDir dir;
    const QByteArray older = QByteArrayLiteral("the older file, whole\n");
};

} // namespace

TEST_F(AtomicFileTest, ReplacesTheOlderFileOnlyOnceComplete)
{
    const QString target = path(QStringLiteral("out.pdf"));
    ASSERT_TRUE(put(target, older));
    ASSERT_TRUE(QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));
    const QFile::Permissions permissions = QFile::permissions(target);

    AtomicFile file(target);
    ASSERT_TRUE(file.open()) << file.errorString().toStdString();
    EXPECT_TRUE(file.write(QByteArrayLiteral("new ")));
    EXPECT_TRUE(file.write(QByteArray(100000, 'x')));
    // Until the commit the older file is what the folder holds.
    EXPECT_EQ(fileBytes(target), older);
    EXPECT_EQ(entries().size(), 2);
    ASSERT_TRUE(file.commit()) << file.errorString().toStdString();

    EXPECT_EQ(fileBytes(target), QByteArrayLiteral("new ") + QByteArray(100000, 'x'));
    EXPECT_EQ(entries(), QStringList{QStringLiteral("out.pdf")});
    EXPECT_EQ(QFile::permissions(target), permissions);
    EXPECT_FALSE(file.failed());
    EXPECT_EQ(file.errorString(), QString());
}

TEST_F(AtomicFileTest, AnUncommittedWriterLeavesNothing)
{
    const QString target = path(QStringLiteral("kept.qllt"));
    ASSERT_TRUE(put(target, older));
    {
        SCOPED_TRACE("dropped without a commit");
        AtomicFile file(target);
        ASSERT_TRUE(file.open());
        ASSERT_TRUE(file.write(QByteArrayLiteral("never seen")));
    }
    EXPECT_EQ(fileBytes(target), older);
    EXPECT_EQ(entries(), QStringList{QStringLiteral("kept.qllt")});
    {
        SCOPED_TRACE("cancelled, then committed");
        AtomicFile file(target);
        ASSERT_TRUE(file.open());
        ASSERT_TRUE(file.write(QByteArrayLiteral("never seen")));
        file.cancel();
        EXPECT_EQ(entries(), QStringList{QStringLiteral("kept.qllt")});
        EXPECT_FALSE(file.commit());
    }
    EXPECT_EQ(fileBytes(target), older);
    {
        SCOPED_TRACE("a new name, dropped");
        AtomicFile file(path(QStringLiteral("new.qllt")));
        ASSERT_TRUE(file.open());
        ASSERT_TRUE(file.write(QByteArrayLiteral("never seen")));
    }
    EXPECT_EQ(entries(), QStringList{QStringLiteral("kept.qllt")});
}

TEST_F(AtomicFileTest, FailuresGiveTheSystemsReason)
{
    {
        AtomicFile file(path(QStringLiteral("no/such/folder/out.pdf")));
        EXPECT_FALSE(file.open());
        EXPECT_FALSE(file.write(QByteArrayLiteral("x")));
        EXPECT_FALSE(file.commit());
        EXPECT_EQ(file.error(), ENOENT);
        EXPECT_EQ(file.errorString(), QString::fromLocal8Bit(std::strerror(ENOENT)));
    }
    {
        ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("folder")));
        AtomicFile file(path(QStringLiteral("folder")));
        EXPECT_FALSE(file.open());
        EXPECT_EQ(file.error(), EISDIR);
        EXPECT_TRUE(QFileInfo(path(QStringLiteral("folder"))).isDir());
    }
    EXPECT_EQ(entries(), QStringList{QStringLiteral("folder")});
}

// A link in the target's place is never written through nor replaced,
// whether it is there from the start or appears while the file is written.
namespace {

struct LinkCase
{
    const char *name;
    bool dangling;         // the link points nowhere
    bool madeWhileWriting; // the link appears after open()
};

void PrintTo(const LinkCase &c, std::ostream *os)
{
    *os << c.name;
}

class AtomicFileLinkTest : public AtomicFileTest, public ::testing::WithParamInterface<LinkCase>
{
};

} // namespace

TEST_P(AtomicFileLinkTest, ASymbolicLinkIsRefusedAndLeftAsItIs)
{
    const LinkCase &c = GetParam();
    QTemporaryDir elsewhere;
    ASSERT_TRUE(elsewhere.isValid());
    const QString pointed = elsewhere.filePath(QStringLiteral("precious.txt"));
    if (!c.dangling) {
        ASSERT_TRUE(put(pointed, older));
    }
    const QString link = path(QStringLiteral("out.pdf"));
    if (!c.madeWhileWriting) {
        ASSERT_TRUE(QFile::link(pointed, link));
    }

    AtomicFile file(link);
    const bool opened = file.open();
    if (c.madeWhileWriting) {
        ASSERT_TRUE(opened);
        ASSERT_TRUE(QFile::link(pointed, link));
        EXPECT_TRUE(file.write(QByteArrayLiteral("new")));
    } else {
        EXPECT_FALSE(opened);
        EXPECT_FALSE(file.write(QByteArrayLiteral("new")));
    }
    EXPECT_FALSE(file.commit());
    EXPECT_EQ(file.error(), ELOOP);
    EXPECT_TRUE(file.errorString().contains(QStringLiteral("symbolic link")))
        << file.errorString().toStdString();

    EXPECT_EQ(QFileInfo(link).symLinkTarget(), pointed);
    EXPECT_EQ(entries(), QStringList{QStringLiteral("out.pdf")});
    if (c.dangling) {
        EXPECT_FALSE(QFileInfo::exists(pointed));
    } else {
        EXPECT_EQ(fileBytes(pointed), older);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Links, AtomicFileLinkTest,
    ::testing::Values(LinkCase{"ToAFile", false, false}, LinkCase{"Dangling", true, false},
                      LinkCase{"MadeWhileWriting", false, true},
                      LinkCase{"DanglingMadeWhileWriting", true, true}),
    [](const ::testing::TestParamInfo<LinkCase> &info) { return std::string(info.param.name); });

// A full disk: every shortfall fails the file, the older one stays whole and
// no part of the new one is left.
namespace {

struct FullDiskCase
{
    const char *name;
    std::uint64_t limit; // bytes a file may hold
    qint64 size;         // bytes written
    qint64 chunk;        // in writes of this size
};

void PrintTo(const FullDiskCase &c, std::ostream *os)
{
    *os << c.name;
}

class AtomicFileFullDiskTest : public AtomicFileTest,
                               public ::testing::WithParamInterface<FullDiskCase>
{
};

} // namespace

TEST_P(AtomicFileFullDiskTest, TheWriteFailsAndTheOlderFileStaysWhole)
{
    const FullDiskCase &c = GetParam();
    const QString target = path(QStringLiteral("out.pdf"));
    ASSERT_TRUE(put(target, older));
    QByteArray bytes(c.size, '\0');
    for (qint64 i = 0; i < c.size; ++i)
        bytes[i] = char(i * 7919 % 251);

    const int status = runWithFileSizeLimit(c.limit, [&] {
        AtomicFile file(target);
        ASSERT_TRUE(file.open()) << file.errorString().toStdString();
        bool allWritten = true;
        for (qint64 at = 0; at < c.size; at += c.chunk)
            allWritten = file.write(bytes.constData() + at, std::min(c.chunk, c.size - at)) && allWritten;
        EXPECT_FALSE(allWritten);
        EXPECT_TRUE(file.failed());
        // Later writes are ignored, even ones that would fit.
        EXPECT_FALSE(file.write(QByteArrayLiteral("x")));
        EXPECT_FALSE(file.commit());
        EXPECT_EQ(file.error(), EFBIG);
        EXPECT_EQ(file.errorString(), QString::fromLocal8Bit(std::strerror(EFBIG)));
    });
    EXPECT_EQ(status, 0) << childEnd(status);
    EXPECT_EQ(fileBytes(target), older);
    EXPECT_EQ(entries(), QStringList{QStringLiteral("out.pdf")});
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, AtomicFileFullDiskTest,
    ::testing::Values(FullDiskCase{"NoRoomAtAll", 0, 10, 10},
                      FullDiskCase{"SmallFileCutAtOnePage", 4096, 7172, 7172},
                      FullDiskCase{"LargeFileInBlocks", 100 * 1024, 300 * 1024, 64 * 1024},
                      FullDiskCase{"LastByteMissing", 5000, 5001, 1}),
    [](const ::testing::TestParamInfo<FullDiskCase> &info) { return std::string(info.param.name); });
