// The writer behind every file the program makes: the target is replaced
// only by a complete file, nothing half-written stays, links are refused.

#include "core/atomic_file.h"
#include "support/file_bytes.h"
#include "support/file_size_limit.h"
#include "support/read_only_folder.h"
#include "support/reused_inode.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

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
    // Until the commit the older file is what the folder holds, beside a
    // hidden file that says whose it is.
    EXPECT_EQ(fileBytes(target), older);
    ASSERT_EQ(entries().size(), 2);
    EXPECT_TRUE(entries()[0].startsWith(QStringLiteral(".out.pdf.quillet-temporary.")))
        << entries()[0].toStdString();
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

// A FIFO, a socket or a device at the name, or at the end of the link
// followed, is never replaced: one there from the start is refused by
// open(), before anything is written; one that appears while the file is
// written, by commit().
namespace {

enum class Node { Fifo, Socket, Device };
enum class NodeAppears { BeforeTheOpen, WhileWriting };
enum class NodeReached { AtTheName, ThroughALink };

using SpecialCase = std::tuple<Node, NodeAppears, NodeReached>;

class AtomicFileSpecialTarget : public AtomicFileTest, public ::testing::WithParamInterface<SpecialCase>
{
protected:
    void TearDown() override
    {
        if (m_socket >= 0)
            ::close(m_socket);
    }

    // Makes the node at `where`; false (skipped) when the system refuses.
    void make(Node node, const QString &where)
    {
        const QByteArray native = QFile::encodeName(where);
        switch (node) {
        case Node::Fifo:
            ASSERT_EQ(::mkfifo(native.constData(), 0666), 0);
            break;
        case Node::Socket: {
            m_socket = ::socket(AF_UNIX, SOCK_STREAM, 0);
            ASSERT_GE(m_socket, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            ASSERT_LT(std::size_t(native.size()), sizeof address.sun_path);
            std::memcpy(address.sun_path, native.constData(), std::size_t(native.size()));
            ASSERT_EQ(::bind(m_socket, reinterpret_cast<const sockaddr *>(&address), sizeof address), 0);
            break;
        }
        case Node::Device:
            // The null device's numbers, made here: harmless if it were replaced.
            if (::mknod(native.constData(), S_IFCHR | 0666, makedev(1, 3)) != 0)
                GTEST_SKIP() << "a device node cannot be made here: " << std::strerror(errno);
            break;
        }
    }

    int m_socket = -1;
};

std::string specialCaseName(const SpecialCase &c)
{
    const auto [node, appears, reached] = c;
    std::string name = node == Node::Fifo ? "Fifo" : node == Node::Socket ? "Socket" : "Device";
    name += appears == NodeAppears::BeforeTheOpen ? "BeforeTheOpen" : "WhileWriting";
    name += reached == NodeReached::AtTheName ? "AtTheName" : "ThroughALink";
    return name;
}

void PrintTo(const SpecialCase &c, std::ostream *os)
{
    *os << specialCaseName(c);
}

} // namespace

TEST_P(AtomicFileSpecialTarget, IsNeverReplaced)
{
    const auto [node, appears, reached] = GetParam();
    const QString nodePath = path(QStringLiteral("node"));
    QString target = nodePath;
    if (reached == NodeReached::ThroughALink) {
        target = path(QStringLiteral("QuilletPref"));
        ASSERT_TRUE(QFile::link(nodePath, target));
    }
    if (appears == NodeAppears::BeforeTheOpen) {
        make(node, nodePath);
        if (IsSkipped() || HasFatalFailure())
            return;
    }

    AtomicFile file(target, AtomicFile::Links::Follow);
    if (appears == NodeAppears::BeforeTheOpen) {
        EXPECT_FALSE(file.open()) << "refused before anything is written";
        EXPECT_EQ(file.error(), EINVAL);
        EXPECT_FALSE(file.write(QByteArrayLiteral("new")));
    } else {
        ASSERT_TRUE(file.open()) << file.errorString().toStdString();
        make(node, nodePath);
        if (IsSkipped() || HasFatalFailure())
            return;
        EXPECT_TRUE(file.write(QByteArrayLiteral("new")));
    }
    struct stat before;
    ASSERT_EQ(::lstat(QFile::encodeName(nodePath).constData(), &before), 0);
    EXPECT_FALSE(file.commit());
    EXPECT_EQ(file.error(), EINVAL);
    EXPECT_TRUE(file.errorString().contains(QStringLiteral("not that of a regular file")))
        << file.errorString().toStdString();

    struct stat after;
    ASSERT_EQ(::lstat(QFile::encodeName(nodePath).constData(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode & S_IFMT, before.st_mode & S_IFMT);
    QStringList expected{QStringLiteral("node")};
    if (reached == NodeReached::ThroughALink) {
        expected.append(QStringLiteral("QuilletPref"));
        EXPECT_EQ(QFileInfo(target).symLinkTarget(), nodePath);
    }
    expected.sort();
    EXPECT_EQ(entries(), expected) << "no temporary file is left";
}

INSTANTIATE_TEST_SUITE_P(Nodes, AtomicFileSpecialTarget,
                         ::testing::Combine(::testing::Values(Node::Fifo, Node::Socket, Node::Device),
                                            ::testing::Values(NodeAppears::BeforeTheOpen,
                                                              NodeAppears::WhileWriting),
                                            ::testing::Values(NodeReached::AtTheName,
                                                              NodeReached::ThroughALink)),
                         [](const ::testing::TestParamInfo<SpecialCase> &info) {
                             return specialCaseName(info.param);
                         });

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

// A name found free is claimed only while it is: whatever another program
// put there meanwhile stays, and the same bytes go under another name.
TEST_F(AtomicFileTest, AClaimedNameTakenMeanwhileIsLeftToItsOwner)
{
    const QString target = path(QStringLiteral("same.pdf"));
    AtomicFile file(target);
    file.claimOnly();
    ASSERT_TRUE(file.open()) << file.errorString().toStdString();
    ASSERT_TRUE(file.write(QByteArrayLiteral("ours")));
    ASSERT_TRUE(put(target, QByteArrayLiteral("another program's")));

    EXPECT_FALSE(file.commit());
    EXPECT_TRUE(file.nameTaken());
    EXPECT_EQ(file.error(), EEXIST);
    EXPECT_EQ(fileBytes(target), QByteArrayLiteral("another program's"));

    // The next name is taken too, by a link this time: never written through.
    ASSERT_TRUE(QFile::link(path(QStringLiteral("nowhere")), path(QStringLiteral("same (2).pdf"))));
    EXPECT_FALSE(file.commitAs(QStringLiteral("same (2).pdf")));
    EXPECT_TRUE(file.nameTaken());
    EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("nowhere"))));

    ASSERT_TRUE(file.commitAs(QStringLiteral("same (3).pdf"))) << file.errorString().toStdString();
    EXPECT_FALSE(file.replaced());
    EXPECT_EQ(file.committedPath(), QFileInfo(path(QStringLiteral("same (3).pdf"))).absoluteFilePath());
    EXPECT_EQ(fileBytes(path(QStringLiteral("same (3).pdf"))), QByteArrayLiteral("ours"));
    EXPECT_EQ(fileBytes(target), QByteArrayLiteral("another program's"));
    EXPECT_EQ(entries(), (QStringList{QStringLiteral("same (2).pdf"), QStringLiteral("same (3).pdf"),
                                      QStringLiteral("same.pdf")}));
}

// Only the older file found when the name was chosen is replaced; a name
// that became free is claimed; another file in its place keeps its name.
namespace {

enum class Meanwhile {
    Nothing,
    Removed,
    ReplacedByAnother,        // before the commit looks
    ReplacedJustBeforeTheSwap, // after the commit has looked, before it swaps
    ReplacedByAFolder,
    // Removed, and another program's new file given its inode number.
    ReplacedOnTheSameInode,
};

struct KnownCase
{
    const char *name;
    Meanwhile meanwhile;
    bool commits;  // commit() succeeds at the target's name
    bool replaces; // and counts as replacing the older file
    // The identity recorded is the older file's number with another birth:
    // a new file that got a freed inode number.
    bool reusedNumber = false;
    FileSystemWays ways = {};
};

void PrintTo(const KnownCase &c, std::ostream *os)
{
    *os << c.name;
}

class AtomicFileKnownTest : public AtomicFileTest, public ::testing::WithParamInterface<KnownCase>
{
protected:
    // A new file renamed into place, as a careful program does.
    void anotherProgramWrites(const QString &target)
    {
        ASSERT_TRUE(put(path(QStringLiteral("other")), QByteArrayLiteral("another program's")));
        ASSERT_EQ(::rename(QFile::encodeName(path(QStringLiteral("other"))).constData(),
                           QFile::encodeName(target).constData()),
                  0);
    }
};

} // namespace

TEST_P(AtomicFileKnownTest, OnlyTheFileFoundIsReplaced)
{
    const KnownCase &c = GetParam();
    const QString target = path(QStringLiteral("out.pdf"));
    ASSERT_TRUE(put(target, older));
    const EntryLook found = lookAt(target);
    ASSERT_EQ(found.kind, EntryLook::Kind::File);
    FileIdentity known = found.identity;
    if (c.reusedNumber)
        known.bornNanoseconds = (known.bornNanoseconds + 1) % 1000000000;

    AtomicFile file(target, AtomicFile::Links::Refuse, c.ways);
    file.replaceOnly(known);
    ASSERT_TRUE(file.open()) << file.errorString().toStdString();
    ASSERT_TRUE(file.write(QByteArrayLiteral("new")));
    switch (c.meanwhile) {
    case Meanwhile::Nothing:
        break;
    case Meanwhile::Removed:
        ASSERT_TRUE(QFile::remove(target));
        break;
    case Meanwhile::ReplacedByAnother:
        anotherProgramWrites(target);
        break;
    case Meanwhile::ReplacedJustBeforeTheSwap:
        file.beforeSwap([&] { anotherProgramWrites(target); });
        break;
    case Meanwhile::ReplacedByAFolder:
        ASSERT_TRUE(QFile::remove(target));
        ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("out.pdf")));
        break;
    case Meanwhile::ReplacedOnTheSameInode:
        QUILLET_REPLACE_ON_THE_SAME_INODE(target, QByteArrayLiteral("another program's"));
        break;
    }
    EXPECT_EQ(file.commit(), c.commits);
    if (c.commits) {
        EXPECT_EQ(fileBytes(target), QByteArrayLiteral("new"));
        EXPECT_EQ(file.replaced(), c.replaces);
        EXPECT_EQ(file.identity(), lookAt(target).identity);
        EXPECT_EQ(entries(), QStringList{QStringLiteral("out.pdf")});
        return;
    }
    EXPECT_TRUE(file.nameTaken());
    EXPECT_TRUE(file.committedPath().isEmpty());
    switch (c.meanwhile) {
    case Meanwhile::ReplacedByAnother:
    case Meanwhile::ReplacedJustBeforeTheSwap:
    case Meanwhile::ReplacedOnTheSameInode:
        EXPECT_EQ(fileBytes(target), QByteArrayLiteral("another program's"));
        break;
    case Meanwhile::ReplacedByAFolder:
        EXPECT_TRUE(QFileInfo(target).isDir());
        break;
    default:
        EXPECT_EQ(fileBytes(target), older);
        break;
    }
    // The same bytes under a free name instead.
    ASSERT_TRUE(file.commitAs(QStringLiteral("out (2).pdf"))) << file.errorString().toStdString();
    EXPECT_EQ(fileBytes(path(QStringLiteral("out (2).pdf"))), QByteArrayLiteral("new"));
    EXPECT_EQ(entries(), (QStringList{QStringLiteral("out (2).pdf"), QStringLiteral("out.pdf")}))
        << "no temporary file is left";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AtomicFileKnownTest,
    ::testing::Values(
        KnownCase{"StillThere", Meanwhile::Nothing, true, true},
        KnownCase{"RemovedMeanwhile", Meanwhile::Removed, true, false},
        KnownCase{"AnotherFileInItsPlace", Meanwhile::ReplacedByAnother, false, false},
        KnownCase{"AnotherFileJustBeforeTheSwap", Meanwhile::ReplacedJustBeforeTheSwap, false, false},
        KnownCase{"AFolderInItsPlace", Meanwhile::ReplacedByAFolder, false, false},
        KnownCase{"ItsInodeNumberReused", Meanwhile::Nothing, false, false, true},
        KnownCase{"AnotherFileOnItsInodeNumber", Meanwhile::ReplacedOnTheSameInode, false, false},
        KnownCase{"AnotherFileOnItsInodeNumberWithoutTheSwap", Meanwhile::ReplacedOnTheSameInode, false,
                  false, false, FileSystemWays{true, false, true}},
        KnownCase{"AFileSystemThatCannotSwap", Meanwhile::Nothing, true, true, false,
                  FileSystemWays{true, false, true}},
        // The check before the rename is all there is without the swap: a
        // file of its own, on any inode number, never skips.
        KnownCase{"AnotherFileInItsPlaceWithoutTheSwap", Meanwhile::ReplacedByAnother, false, false, false,
                  FileSystemWays{true, false, true}},
        KnownCase{"ItsInodeNumberReusedWithoutTheSwap", Meanwhile::Nothing, false, false, true,
                  FileSystemWays{true, false, true}},
        // Without the swap, the name is checked again under its lock, just
        // before the rename: a file put there after the first check stays.
        KnownCase{"AnotherFileAfterTheFirstCheckWithoutTheSwap", Meanwhile::ReplacedJustBeforeTheSwap, false,
                  false, false, FileSystemWays{true, false, true}},
        KnownCase{"NoExclusiveRenameButAFreeName", Meanwhile::Removed, true, false, false,
                  FileSystemWays{false, true, true}}),
    [](const ::testing::TestParamInfo<KnownCase> &info) { return std::string(info.param.name); });

// A file its owner made read-only is not replaced, even by a user the
// system lets write anything (the tests may run as root).
// A handle kept past the commit reads the committed file, also after a
// commit under another name and once another file has taken the name; it
// is handed over once, and only when asked for and committed.
TEST_F(AtomicFileTest, AKeptHandleReadsTheCommittedFileWhateverHasItsName)
{
    const auto readAll = [](int fd) {
        QByteArray bytes(64, '\0');
        const ssize_t n = ::pread(fd, bytes.data(), std::size_t(bytes.size()), 0);
        bytes.truncate(n < 0 ? 0 : qsizetype(n));
        return bytes;
    };
    for (const bool taken : {false, true}) {
        SCOPED_TRACE(taken ? "committed under another name" : "committed under its name");
        ASSERT_TRUE(put(path("theirs"), "another program's"));
        AtomicFile file(path("out.pdf"));
        file.claimOnly();
        file.keepHandle();
        ASSERT_TRUE(file.open());
        ASSERT_TRUE(file.write("the committed bytes"));
        EXPECT_EQ(file.takeHandle(), -1) << "nothing before the commit";
        if (taken) {
            ASSERT_TRUE(put(path("out.pdf"), "in the way"));
        }
        bool committed = file.commit();
        if (taken) {
            ASSERT_FALSE(committed);
            ASSERT_TRUE(file.nameTaken());
            committed = file.commitAs(QStringLiteral("out (2).pdf"));
        }
        ASSERT_TRUE(committed) << file.errorString().toStdString();
        const int fd = file.takeHandle();
        ASSERT_GE(fd, 0);
        EXPECT_EQ(file.takeHandle(), -1) << "handed over once";
        ASSERT_EQ(::rename(QFile::encodeName(path("theirs")).constData(),
                           QFile::encodeName(file.committedPath()).constData()),
                  0);
        EXPECT_EQ(readAll(fd), QByteArray("the committed bytes"));
        ::close(fd);
        QDir(dir.path()).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(dir.path()));
    }
    {
        SCOPED_TRACE("not asked for");
        AtomicFile file(path("out.pdf"));
        ASSERT_TRUE(file.open());
        ASSERT_TRUE(file.write("bytes"));
        ASSERT_TRUE(file.commit());
        EXPECT_EQ(file.takeHandle(), -1);
    }
    {
        SCOPED_TRACE("a failed commit");
        AtomicFile file(path("gone/out.pdf"));
        file.keepHandle();
        EXPECT_FALSE(file.open());
        EXPECT_FALSE(file.commit());
        EXPECT_EQ(file.takeHandle(), -1);
    }
}

TEST_F(AtomicFileTest, AReadOnlyFileIsNotReplaced)
{
    const QString target = path(QStringLiteral("locked.pdf"));
    ASSERT_TRUE(put(target, older));
    ASSERT_TRUE(QFile::setPermissions(target, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
    for (const bool known : {false, true}) {
        AtomicFile file(target);
        if (known)
            file.replaceOnly(lookAt(target).identity);
        EXPECT_FALSE(file.open());
        EXPECT_EQ(file.error(), EACCES);
        EXPECT_EQ(file.errorString(), QString::fromLocal8Bit(std::strerror(EACCES)));
        EXPECT_FALSE(file.commit());
    }
    EXPECT_EQ(fileBytes(target), older);
    EXPECT_EQ(entries(), QStringList{QStringLiteral("locked.pdf")});
}

// The work stays in the folder the write began in: a folder moved (or
// renamed) while the file is written takes the new file along, and nothing
// is left behind in either place but the file itself.
TEST_F(AtomicFileTest, AFolderMovedDuringTheWriteKeepsNoStrayFile)
{
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("before")));
    {
        AtomicFile file(path(QStringLiteral("before/out.pdf")));
        file.claimOnly();
        ASSERT_TRUE(file.open());
        ASSERT_TRUE(file.write(QByteArrayLiteral("kept")));
        ASSERT_TRUE(QDir(dir.path()).rename(QStringLiteral("before"), QStringLiteral("after")));
        ASSERT_TRUE(file.commit()) << file.errorString().toStdString();
    }
    EXPECT_EQ(entries(), QStringList{QStringLiteral("after")});
    EXPECT_EQ(QDir(path(QStringLiteral("after"))).entryList(QDir::AllEntries | QDir::NoDotAndDotDot
                                                            | QDir::Hidden),
              QStringList{QStringLiteral("out.pdf")});
    EXPECT_EQ(fileBytes(path(QStringLiteral("after/out.pdf"))), QByteArrayLiteral("kept"));
    {
        AtomicFile file(path(QStringLiteral("after/dropped.pdf")));
        ASSERT_TRUE(file.open());
        ASSERT_TRUE(file.write(QByteArrayLiteral("dropped")));
        ASSERT_TRUE(QDir(dir.path()).rename(QStringLiteral("after"), QStringLiteral("moved")));
        ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("after")));
    }
    EXPECT_TRUE(QDir(path(QStringLiteral("after"))).isEmpty());
    EXPECT_EQ(QDir(path(QStringLiteral("moved"))).entryList(QDir::AllEntries | QDir::NoDotAndDotDot
                                                            | QDir::Hidden),
              QStringList{QStringLiteral("out.pdf")});
}

// Links are refused by default whatever the mode: the names the program
// picks are never written through one.
TEST_F(AtomicFileTest, ClaimedNamesNeverFollowALink)
{
    QTemporaryDir elsewhere;
    const QString pointed = elsewhere.filePath(QStringLiteral("precious.txt"));
    ASSERT_TRUE(put(pointed, older));
    const QString link = path(QStringLiteral("out.pdf"));
    ASSERT_TRUE(QFile::link(pointed, link));
    AtomicFile file(link);
    file.claimOnly();
    ASSERT_TRUE(file.open());
    ASSERT_TRUE(file.write(QByteArrayLiteral("new")));
    EXPECT_FALSE(file.commit());
    EXPECT_TRUE(file.nameTaken());
    EXPECT_EQ(fileBytes(pointed), older);
    EXPECT_TRUE(QFileInfo(link).isSymLink());
}

// A destination made read-only during the write: the commit fails, the
// older file stays, and the temporary file that cannot be removed is named
// in the message, under a name that says whose it is.
TEST_F(AtomicFileTest, ATemporaryFileThatCannotBeRemovedIsNamed)
{
    const QString target = path(QStringLiteral("report.pdf"));
    ASSERT_TRUE(put(target, older));
    AtomicFile file(target);
    ASSERT_TRUE(file.open());
    ASSERT_TRUE(file.write(QByteArrayLiteral("new")));
    QString message;
    {
        const test::ReadOnlyFolder readOnly(dir.path());
        if (!readOnly.works())
            GTEST_SKIP() << "the folder cannot be made read-only here";
        EXPECT_FALSE(file.commit());
        message = file.errorString();
    }
    EXPECT_EQ(fileBytes(target), older);
    const QStringList left = entries();
    ASSERT_EQ(left.size(), 2) << left.join(QLatin1Char(' ')).toStdString();
    const QString temporary = left[0];
    EXPECT_TRUE(temporary.startsWith(QStringLiteral(".report.pdf.quillet-temporary."))) << temporary.toStdString();
    EXPECT_TRUE(message.contains(QStringLiteral("the temporary file ") + path(temporary)
                                 + QStringLiteral(" could not be removed")))
        << message.toStdString();
}

// The new file is known by its identity once synced, before any name of the
// folder shows it, and keeps that identity under its name, on every file
// system; what has the name after the rename is never read back as the new
// file.
namespace {

struct RecordCase
{
    const char *name;
    bool olderFile;       // an older file has the name and is replaced
    bool takenAfterwards; // another program's file takes the name right after the rename
    FileSystemWays ways = {};
};

void PrintTo(const RecordCase &c, std::ostream *os)
{
    *os << c.name;
}

class AtomicFileRecordTest : public AtomicFileTest, public ::testing::WithParamInterface<RecordCase>
{
};

} // namespace

TEST_P(AtomicFileRecordTest, TheFileIsRecordedBeforeItsNameShowsIt)
{
    const RecordCase &c = GetParam();
    const QString target = path(QStringLiteral("out.pdf"));
    if (c.olderFile) {
        ASSERT_TRUE(put(target, older));
    }
    AtomicFile file(target, AtomicFile::Links::Refuse, c.ways);
    if (c.olderFile)
        file.replaceOnly(lookAt(target).identity);
    else
        file.claimOnly();
    std::vector<FileIdentity> recorded;
    std::optional<FileIdentity> theirs;
    if (c.takenAfterwards) {
        file.afterRename([&](const QString &named) {
            ASSERT_TRUE(put(path(QStringLiteral("theirs")), QByteArrayLiteral("another program's")));
            ASSERT_EQ(::rename(QFile::encodeName(path(QStringLiteral("theirs"))).constData(),
                               QFile::encodeName(named).constData()),
                      0);
            theirs = lookAt(named).identity;
        });
    }
    ASSERT_TRUE(file.open()) << file.errorString().toStdString();
    ASSERT_TRUE(file.write(QByteArrayLiteral("new")));
    ASSERT_TRUE(file.finish()) << file.errorString().toStdString();
    ASSERT_TRUE(file.identity());
    recorded.push_back(*file.identity());
    const EntryLook atRecord = lookAt(target);
    ASSERT_TRUE(file.commit()) << file.errorString().toStdString();

    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_FALSE(atRecord.kind == EntryLook::Kind::File && atRecord.identity == recorded[0])
        << "the name showed the file before it was recorded";
    EXPECT_EQ(file.identity(), recorded[0]);
    EXPECT_EQ(file.replaced(), c.olderFile);
    if (c.takenAfterwards) {
        ASSERT_TRUE(theirs);
        EXPECT_NE(file.identity(), theirs) << "another program's file taken for ours";
        EXPECT_EQ(fileBytes(target), QByteArrayLiteral("another program's"));
    } else {
        EXPECT_EQ(lookAt(target).identity, recorded[0]) << "the identity changed with the rename";
        EXPECT_EQ(fileBytes(target), QByteArrayLiteral("new"));
    }
    EXPECT_EQ(entries(), QStringList{QStringLiteral("out.pdf")});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AtomicFileRecordTest,
    ::testing::Values(RecordCase{"AFreeName", false, false},
                      RecordCase{"AnOlderFile", true, false},
                      RecordCase{"AFreeNameTakenRightAfter", false, true},
                      RecordCase{"AnOlderFileTakenRightAfter", true, true},
                      RecordCase{"AnOlderFileWithoutTheSwap", true, false, FileSystemWays{true, false, true}},
                      RecordCase{"AFreeNameWithHardLinksOnly", false, false, FileSystemWays{false, true, true}},
                      RecordCase{"AFreeNameWithNeitherWay", false, false, FileSystemWays{false, true, false}},
                      RecordCase{"AnOlderFileWithNoWayAtAll", true, false, FileSystemWays{false, false, false}}),
    [](const ::testing::TestParamInfo<RecordCase> &info) { return std::string(info.param.name); });

// Another program's file put at the name just before the swap, which the
// swap back cannot give its name back: ours has the name and is committed,
// and what became of the other file is said. Where it can have no name of
// its own, it stays under the hidden name, which the writer then no longer
// removes.
TEST_F(AtomicFileTest, AFileThatCannotBeGivenItsNameBackIsSaidAndOursCommitted)
{
    for (const bool roomForACounter : {true, false}) {
        SCOPED_TRACE(roomForACounter ? "a name of its own" : "no room for a counter");
        QTemporaryDir each;
        ASSERT_TRUE(each.isValid());
        const QString name = roomForACounter ? QStringLiteral("out.pdf") : QString(251, QLatin1Char('o')) + ".pdf";
        const QString target = each.filePath(name);
        ASSERT_TRUE(put(target, QByteArrayLiteral("older")));
        {
            AtomicFile file(target);
            file.replaceOnly(lookAt(target).identity);
            MoveHooks hooks;
            hooks.checked = [&] {
                ASSERT_TRUE(put(each.filePath(QStringLiteral("staged")), QByteArrayLiteral("another program's")));
                ASSERT_TRUE(QFile::remove(target));
                ASSERT_TRUE(QFile::rename(each.filePath(QStringLiteral("staged")), target));
            };
            hooks.swapBack = [] { return EIO; };
            file.setMoveHooks(hooks);
            ASSERT_TRUE(file.open());
            ASSERT_TRUE(file.write(QByteArrayLiteral("ours")));
            ASSERT_TRUE(file.commit()) << file.errorString().toStdString();
            EXPECT_EQ(file.committedPath(), QFileInfo(target).absoluteFilePath());
            EXPECT_EQ(file.identity(), lookAt(target).identity);
            EXPECT_FALSE(file.replaced());
            const QStringList left = QDir(each.path()).entryList(QDir::Files | QDir::Hidden);
            const QString other = roomForACounter ? QStringLiteral("out (2).pdf")
                                                  : left.filter(QStringLiteral("quillet-temporary")).value(0);
            ASSERT_FALSE(other.isEmpty()) << left.join(QLatin1Char(' ')).toStdString();
            EXPECT_TRUE(file.displaced().contains(each.filePath(other))) << file.displaced().toStdString();
        }
        EXPECT_EQ(fileBytes(target), QByteArrayLiteral("ours"));
        const QStringList left = QDir(each.path()).entryList(QDir::Files | QDir::Hidden);
        ASSERT_EQ(left.size(), 2) << left.join(QLatin1Char(' ')).toStdString();
        const QString other = left[left[0] == name ? 1 : 0];
        if (roomForACounter) {
            EXPECT_EQ(other, QStringLiteral("out (2).pdf"));
        }
        EXPECT_EQ(fileBytes(each.filePath(other)), QByteArrayLiteral("another program's"));
    }
}
