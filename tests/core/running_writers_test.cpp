// What the product's processes know of each other's files: where they keep
// their lists, what counts as another program's work, and that nothing
// planted in their folder can switch the protection off unseen, block a
// start, or make lists pile up.

#include "core/running_writers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <set>
#include <ctime>
#include <memory>
#include <string>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace quillet;

namespace {

std::timespec nowCoarse()
{
    std::timespec t{};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &t);
    return t;
}

// A moment long before any list was written, and one long after.
constexpr std::timespec kLongAgo{1, 0};
std::timespec later()
{
    std::timespec t = nowCoarse();
    t.tv_sec += 100000;
    return t;
}

class RunningWritersTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("lists")));
        ASSERT_EQ(::chmod(QFile::encodeName(folderPath()).constData(), 0700), 0);
    }

    QString folderPath() const { return dir.filePath(QStringLiteral("lists")); }

    // A handle of the lists' folder, as openFolder would give it.
    int folder() const
    {
        return ::open(QFile::encodeName(folderPath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }

    QStringList lists() const
    {
        return QDir(folderPath()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System
                                                | QDir::Hidden,
                                            QDir::Name);
    }

    static FileIdentity identity(std::uint64_t inode)
    {
        return FileIdentity{42, inode, 1700000000, 5};
    }

    QTemporaryDir dir;
};

} // namespace

// Another process's list counts while it runs, and after it ended only for
// a process that began before its last write. Each RunningWriters stands for
// a process: its lock on its own list conflicts with the others' in one
// process too.
TEST_F(RunningWritersTest, AFileIsAnotherProcesssWorkWhileItRunsOrRanBesideUs)
{
    auto writer = std::make_unique<RunningWriters>(folder(), nowCoarse());
    ASSERT_TRUE(writer->available());
    writer->noteCommitted(identity(7));

    {
        const RunningWriters beganLater(folder(), later());
        EXPECT_TRUE(beganLater.writtenByAnother(identity(7))) << "it still runs";
        EXPECT_FALSE(beganLater.writtenByAnother(identity(8)));
        FileIdentity reused = identity(7);
        reused.bornNanoseconds = 6;
        EXPECT_FALSE(beganLater.writtenByAnother(reused)) << "the same inode number, another file";
    }
    EXPECT_FALSE(writer->writtenByAnother(identity(7))) << "its own list is not another's";

    const RunningWriters besideIt(folder(), kLongAgo);
    writer->end();
    writer.reset();
    EXPECT_TRUE(besideIt.writtenByAnother(identity(7))) << "ended, but it wrote while this one ran";
    const RunningWriters afterIt(folder(), later());
    EXPECT_FALSE(afterIt.writtenByAnother(identity(7))) << "an earlier run's file";
}

// A process that committed nothing leaves no list; one that did leaves it
// for as long as a running process that began before its last write may
// need it.
TEST_F(RunningWritersTest, ListsGoOnceNoRunningProcessCanNeedThem)
{
    {
        RunningWriters idle(folder(), nowCoarse());
        EXPECT_EQ(lists().size(), 1);
        idle.end();
    }
    EXPECT_EQ(lists(), QStringList()) << "nothing committed, nothing left";

    // Killed without its end: an empty list, unlocked, that the next start
    // removes.
    { const RunningWriters killed(folder(), nowCoarse()); }
    EXPECT_EQ(lists().size(), 1);

    auto needing = std::make_unique<RunningWriters>(folder(), kLongAgo);
    {
        RunningWriters wrote(folder(), nowCoarse());
        wrote.noteCommitted(identity(9));
        wrote.end();
    }
    EXPECT_EQ(lists().size(), 2) << "the writer's list stays for the process that needs it";
    { RunningWriters next(folder(), later()); next.end(); }
    EXPECT_EQ(lists().size(), 2) << "still needed while that process runs";
    needing->end();
    needing.reset();
    { RunningWriters next(folder(), later()); next.end(); }
    EXPECT_EQ(lists(), QStringList()) << "needed by nobody any more";

    // The last to end, with nobody left to need its list, takes it along.
    {
        RunningWriters last(folder(), nowCoarse());
        last.noteCommitted(identity(10));
        last.end();
    }
    EXPECT_EQ(lists(), QStringList());
}

// A list being made ("new-") is renamed at once: one left for a while by a
// process that died making it goes at the next start, unless its maker
// still holds its lock.
TEST_F(RunningWritersTest, AListAbandonedWhileBeingMadeGoes)
{
    const auto path = [&](const char *name) {
        return QFile::encodeName(QDir(folderPath()).filePath(QString::fromLatin1(name)));
    };
    for (const char *name : {"new-1-abandoned", "new-2-fresh", "new-3-held"}) {
        QFile f(QFile::decodeName(path(name)));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    const std::timespec twoMinutesAgo{nowCoarse().tv_sec - 120, 0};
    const std::timespec times[2] = {twoMinutesAgo, twoMinutesAgo};
    for (const char *name : {"new-1-abandoned", "new-3-held"})
        ASSERT_EQ(::utimensat(AT_FDCWD, path(name).constData(), times, 0), 0);
    const int held = ::open(path("new-3-held").constData(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);

    RunningWriters next(folder(), nowCoarse());
    EXPECT_FALSE(lists().contains(QStringLiteral("new-1-abandoned")));
    EXPECT_TRUE(lists().contains(QStringLiteral("new-2-fresh"))) << "it may be being made";
    EXPECT_TRUE(lists().contains(QStringLiteral("new-3-held"))) << "its maker still runs";
    next.end();
    ::close(held);
}

// The file systems stamp a list's last write with the coarse clock a
// process's start is read from: a list last written in the very tick a
// process began may hold that process's files, and counts for it.
TEST_F(RunningWritersTest, AListWrittenInTheTickAProcessBeganCountsForIt)
{
    const std::timespec tick{1700000000, 123456789};
    auto needing = std::make_unique<RunningWriters>(folder(), kLongAgo);
    {
        RunningWriters wrote(folder(), kLongAgo);
        wrote.noteCommitted(identity(7));
        wrote.end();
    }
    // The ended writer's list: the one that holds a record.
    QString written;
    for (const QString &name : lists())
        if (QFileInfo(folderPath() + QLatin1Char('/') + name).size() > 32)
            written = name;
    ASSERT_FALSE(written.isEmpty()) << lists().join(QLatin1Char(' ')).toStdString();
    const std::timespec times[2] = {tick, tick};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(folderPath() + QLatin1Char('/') + written).constData(),
                          times, 0),
              0);

    const RunningWriters beganThen(folder(), tick);
    EXPECT_TRUE(beganThen.writtenByAnother(identity(7))) << "written in the tick it began";
    // The process that needed it ends: the list stays for the one that began
    // in that tick.
    needing->end();
    needing.reset();
    EXPECT_TRUE(lists().contains(written)) << "removed while a process that began then runs";
    EXPECT_TRUE(beganThen.writtenByAnother(identity(7)));

    std::timespec afterTick = tick;
    afterTick.tv_nsec += 1;
    const RunningWriters beganAfter(folder(), afterTick);
    EXPECT_FALSE(beganAfter.writtenByAnother(identity(7))) << "an earlier run's for a later process";
}

// However full the folder and however long a list, every list is read to
// its end: a file listed past any limit would be replaced as an earlier
// run's.
TEST_F(RunningWritersTest, EveryListIsReadWhole)
{
    // On a tmpfs, as runtime folders are, the folder lists its entries in
    // the order they were made (or its reverse): junk on both sides puts the
    // lists past the first ten thousand entries either way.
    std::unique_ptr<QTemporaryDir> shm;
    QString lists = folderPath();
    if (QFileInfo(QStringLiteral("/dev/shm")).isWritable()) {
        shm = std::make_unique<QTemporaryDir>(QStringLiteral("/dev/shm/quillet-test-XXXXXX"));
        ASSERT_TRUE(shm->isValid());
        lists = shm->path();
        ASSERT_EQ(::chmod(QFile::encodeName(lists).constData(), 0700), 0);
    }
    const auto openLists = [&lists] {
        return ::open(QFile::encodeName(lists).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    };
    const auto junk = [&lists](const char *prefix) {
        for (int i = 0; i < 10001; ++i) {
            const QByteArray name = QFile::encodeName(lists) + '/' + prefix + QByteArray::number(i);
            const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            ASSERT_GE(fd, 0);
            ::close(fd);
        }
    };
    junk("before-");
    RunningWriters writer(openLists(), nowCoarse());
    ASSERT_TRUE(writer.available());
    // More than a million records before the one looked for.
    for (std::uint64_t inode = 1000; inode < 1000 + (1u << 20) + 10; ++inode)
        writer.noteCommitted(identity(inode));
    writer.noteCommitted(identity(7));
    junk("after-");

    const RunningWriters other(openLists(), later());
    EXPECT_TRUE(other.writtenByAnother(identity(7)));
    EXPECT_TRUE(other.writtenByAnother(identity(1000)));
    EXPECT_FALSE(other.writtenByAnother(identity(999)));
}

// A search over many names that another process holds reads that list
// once, however many names it looks at; the next search lists the folder
// again and reads only what was added since; a list that has gone is
// dropped.
TEST_F(RunningWritersTest, ASearchReadsEachListOnlyPastWhatItRead)
{
    constexpr int kNames = 2000;
    auto writer = std::make_unique<RunningWriters>(folder(), nowCoarse());
    for (int i = 0; i < kNames; ++i)
        writer->noteCommitted(identity(100 + std::uint64_t(i)));
    const RunningWriters reader(folder(), later());
    RunningWriters::ReadCounts counts;
    reader.countReadsIn(&counts);

    reader.beginSearch();
    int known = 0;
    for (int i = 0; i < kNames; ++i)
        known += reader.writtenByAnother(identity(100 + std::uint64_t(i))) ? 1 : 0;
    EXPECT_EQ(known, kNames);
    EXPECT_FALSE(reader.writtenByAnother(identity(99)));
    EXPECT_EQ(counts.folderListings, 1);
    EXPECT_EQ(counts.bytesRead, 32LL * kNames) << "each record read once";
    // 64,000 bytes: some blocks, not a read per name looked at.
    EXPECT_LE(counts.listReads, 20);

    // Listed just before its name shows it, within the same search.
    writer->noteCommitted(identity(7));
    EXPECT_TRUE(reader.writtenByAnother(identity(7)));

    counts = {};
    reader.beginSearch();
    writer->noteCommitted(identity(8));
    EXPECT_TRUE(reader.writtenByAnother(identity(8)));
    EXPECT_TRUE(reader.writtenByAnother(identity(100)));
    EXPECT_EQ(counts.folderListings, 1);
    EXPECT_EQ(counts.bytesRead, 32) << "only the record added since";

    // Its process ends before this one began: its list goes, and with it
    // what it held.
    writer->end();
    writer.reset();
    counts = {};
    reader.beginSearch();
    EXPECT_FALSE(reader.writtenByAnother(identity(100)));
    EXPECT_EQ(counts.bytesRead, 0);
    reader.countReadsIn(nullptr);
}

// A file is known at the name its process listed for it as well, whatever
// inode number it shows there since (FUSE exFAT and FAT give a file a new
// one when it leaves the kernel's cache); the name, like the identity,
// counts only while the process runs or ran beside this one. Names of every length are read whole, across reads too.
TEST_F(RunningWritersTest, AFileIsKnownAtItsListedNameWhateverItsInodeNumber)
{
    const QByteArray shortName = "/d/a.pdf";
    const QByteArray sixteen = "/d/0123456789.pd"; // the parts' size exactly
    const QByteArray longest = "/d/" + QByteArray(4093, 'x');
    auto writer = std::make_unique<RunningWriters>(folder(), nowCoarse());
    writer->noteCommitted(identity(7));
    writer->noteNamed(identity(7), shortName);
    const RunningWriters reader(folder(), kLongAgo);
    EXPECT_TRUE(reader.writtenByAnother(identity(99), shortName)) << "renumbered, at its name";
    EXPECT_FALSE(reader.writtenByAnother(identity(99), "/d/b.pdf"));
    EXPECT_FALSE(reader.writtenByAnother(identity(99), "/d/a.pd")) << "a name is matched whole";
    EXPECT_FALSE(reader.writtenByAnother(identity(99))) << "no name asked";

    // Listed after the reader last read: read in the same search.
    writer->noteCommitted(identity(8));
    writer->noteNamed(identity(8), sixteen);
    writer->noteNamed(identity(8), longest);
    EXPECT_TRUE(reader.writtenByAnother(identity(99), sixteen));
    EXPECT_TRUE(reader.writtenByAnother(identity(99), longest));
    EXPECT_FALSE(reader.writtenByAnother(identity(99), longest.left(longest.size() - 1)));
    EXPECT_TRUE(reader.writtenByAnother(identity(99), shortName));

    writer->end();
    writer.reset();
    EXPECT_TRUE(reader.writtenByAnother(identity(99), shortName)) << "it ran beside this one";
    const RunningWriters afterIt(folder(), later());
    EXPECT_FALSE(afterIt.writtenByAnother(identity(99), shortName)) << "an earlier run's";
}

// FAT and exFAT hold two names that differ only in letter case as one file,
// and FUSE exFAT shows each spelling with an inode number of its own: a
// name listed in one spelling is known in every other, as the lock's name
// folds it. The list keeps the name as it was written.
TEST_F(RunningWritersTest, AListedNameIsKnownInAnyLetterCase)
{
    const QByteArray written = "/d/Piece  5 - a \xc3\xa9t\xc3\xa9 \xc4\xb1.pdf"; // "été ı"
    RunningWriters writer(folder(), nowCoarse());
    writer.noteCommitted(identity(7));
    writer.noteNamed(identity(7), written);
    const RunningWriters reader(folder(), kLongAgo);
    EXPECT_TRUE(reader.writtenByAnother(identity(99), written)) << "as written";
    for (const QByteArray &spelling :
         {QByteArray("/d/Piece  5 - A \xc3\x89T\xc3\x89 I.pdf"),
          QByteArray("/d/PIECE  5 - a \xc3\xa9t\xc3\xa9 i.PDF"),
          QByteArray("/D/piece  5 - A \xc3\xa9T\xc3\xa9 \xc4\xb1.pdf")})
        EXPECT_TRUE(reader.writtenByAnother(identity(99), spelling)) << spelling.toStdString();
    EXPECT_FALSE(reader.writtenByAnother(identity(99), "/d/Piece  5 - b \xc3\xa9t\xc3\xa9 i.pdf"));
    EXPECT_FALSE(reader.writtenByAnother(identity(99), "/d/Piece  5 - a ete i.pdf"))
        << "letters that only look alike stay apart";
    // A name that is no UTF-8 (Latin-1 "é"): its ASCII letters meet.
    writer.noteNamed(identity(8), "/d/Caf\xe9 Menu.pdf");
    EXPECT_TRUE(reader.writtenByAnother(identity(99), "/d/CAF\xe9 menu.PDF"));
    EXPECT_FALSE(reader.writtenByAnother(identity(99), "/d/CAF\xc9 menu.PDF"));
    QByteArray list;
    for (const QString &name : lists()) {
        QFile f(QDir(folderPath()).filePath(name));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        list += f.readAll();
    }
    EXPECT_TRUE(list.contains("/d/Piece  5 - a ")) << "written as given, not folded";
    writer.end();
}

// The previous version's reader, as it was: the header, then records of 32
// bytes; one whose last number has its top bit set takes back that
// identity. Kept here to show it reads the lists this version writes.
namespace {

using OldRecord = std::array<unsigned char, 32>;

std::uint64_t numberAt(const unsigned char *from)
{
    std::uint64_t value = 0;
    std::memcpy(&value, from, 8);
    return value;
}

std::set<OldRecord> previousVersionReads(const QByteArray &list)
{
    std::set<OldRecord> held;
    if (list.size() < 32 || !list.startsWith("QUILLETW"))
        return held;
    for (qsizetype i = 32; i + 32 <= list.size(); i += 32) {
        OldRecord r;
        std::memcpy(r.data(), list.constData() + i, 32);
        const std::uint64_t last = numberAt(r.data() + 24);
        if (last & (std::uint64_t(1) << 63)) {
            const std::uint64_t cleared = last & ~(std::uint64_t(1) << 63);
            std::memcpy(r.data() + 24, &cleared, 8);
            held.erase(r);
        } else {
            held.insert(r);
        }
    }
    return held;
}

bool previousVersionHolds(const std::set<OldRecord> &held, const FileIdentity &identity)
{
    for (const OldRecord &r : held)
        if (numberAt(r.data()) == identity.device && numberAt(r.data() + 8) == identity.inode
            && std::int64_t(numberAt(r.data() + 16)) == identity.bornSeconds
            && numberAt(r.data() + 24) == identity.bornNanoseconds)
            return true;
    return false;
}

// A list as the previous version wrote it, byte for byte (numbers little
// endian): its header (the mark, the start 1700000000.000000005 s), files
// 42/7 and 42/8 born 1700000000.000000005, then 42/8 taken back.
const char kPreviousVersionList[] =
    "5155494c4c455457" "00f1536500000000" "0500000000000000" "0000000000000000"
    "2a00000000000000" "0700000000000000" "00f1536500000000" "0500000000000000"
    "2a00000000000000" "0800000000000000" "00f1536500000000" "0500000000000000"
    "2a00000000000000" "0800000000000000" "00f1536500000000" "0500000000000080";

} // namespace

// Programs of the previous version and of this one run side by side and
// read each other's lists: a list of the previous version, as it wrote it,
// is read here as it was meant; and the previous version's reader, fed a
// list of this version with names among its files, finds every file listed
// and takes the names for records of no file a device can hold. The
// previous version's records of files that never got their name are read
// as files no one has: their file stays listed, which costs at most a
// " (k)" name.
TEST_F(RunningWritersTest, ThePreviousVersionAndThisOneReadEachOthersLists)
{
    // The previous version's list, its process still running (it holds the
    // lock).
    const QString oldList = QDir(folderPath()).filePath(QStringLiteral("w-100-previous"));
    {
        QFile f(oldList);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray::fromHex(kPreviousVersionList));
    }
    const int held = ::open(QFile::encodeName(oldList).constData(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    {
        const RunningWriters reader(folder(), kLongAgo);
        EXPECT_TRUE(reader.writtenByAnother(identity(7)));
        EXPECT_TRUE(reader.writtenByAnother(identity(7), "/d/a.pdf"));
        EXPECT_TRUE(reader.writtenByAnother(identity(8))) << "its withdrawal is not read";
        EXPECT_FALSE(reader.writtenByAnother(identity(9), "/d/a.pdf")) << "it lists no names";
    }
    ::close(held);
    ASSERT_TRUE(QFile::remove(oldList));

    // This version's list, read by the previous version's reader.
    RunningWriters writer(folder(), nowCoarse());
    const QByteArray names[] = {"/d/a.pdf", "/d/0123456789.pd",
                                // Every byte value a name may hold, the top bit set too.
                                [] {
                                    QByteArray all = "/d/";
                                    for (int c = 1; c < 256; ++c)
                                        if (c != '/')
                                            all.append(char(c));
                                    return all;
                                }()};
    std::uint64_t inode = 7;
    for (const QByteArray &name : names) {
        writer.noteCommitted(identity(inode));
        writer.noteNamed(identity(inode), name);
        ++inode;
    }
    QString newList;
    for (const QString &name : lists())
        if (name.startsWith(QStringLiteral("w-")))
            newList = QDir(folderPath()).filePath(name);
    QFile f(newList);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const std::set<OldRecord> read = previousVersionReads(f.readAll());
    for (std::uint64_t i = 7; i < inode; ++i)
        EXPECT_TRUE(previousVersionHolds(read, identity(i))) << "file " << i;
    // The rest: name records. No device number has bits this high (a major
    // and a minor number of at most 32 bits each, of which the kernel uses
    // 12 and 20), so no file of any folder ever matches one.
    for (const OldRecord &r : read) {
        if (numberAt(r.data()) == 42)
            continue;
        EXPECT_GE(numberAt(r.data()), std::uint64_t(1) << 44);
    }
    writer.end();
}

// The previous version reads what this one writes, so this one writes it
// byte for byte as it always has: the header, a file's record, and a name
// after its file's record, in parts of 16 bytes.
TEST_F(RunningWritersTest, AListIsWrittenByteForByteAsBefore)
{
    RunningWriters writer(folder(), std::timespec{1700000000, 5});
    writer.noteCommitted(identity(7));
    writer.noteNamed(identity(7), "/d/a.pdf");
    writer.noteNamed(identity(8), "/d/0123456789abc.pdf");
    QByteArray written;
    for (const QString &name : lists()) {
        QFile f(QDir(folderPath()).filePath(name));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        written = f.readAll();
    }
    EXPECT_EQ(written.toHex(),
              "5155494c4c455457" "00f1536500000000" "0500000000000000" "0000000000000000"
              "2a00000000000000" "0700000000000000" "00f1536500000000" "0500000000000000"
              "2a00000000000000" "0700000000000000" "00f1536500000000" "0500000000000000"
              "514e414d45505448" "2f642f612e706466" "0000000000000000" "0800000000000000"
              "2a00000000000000" "0800000000000000" "00f1536500000000" "0500000000000000"
              "514e414d45505448" "2f642f3031323334" "3536373839616263" "1400000000000000"
              "514e414d45505448" "2e70646600000000" "0000000000000000" "1400010000000000");
    writer.end();
}

// What others could plant in the folder is opened without blocking and
// without following links, and read only when it is a regular file.
TEST_F(RunningWritersTest, NothingPlantedInTheFolderBlocksOrIsFollowed)
{
    const QByteArray base = QFile::encodeName(folderPath());
    ASSERT_EQ(::mkfifo((base + "/w-1-fifo").constData(), 0600), 0);
    ASSERT_EQ(::mkfifo((base + "/new-2-fifo").constData(), 0600), 0);
    ASSERT_EQ(::mkdir((base + "/w-3-folder").constData(), 0700), 0);
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(sock, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray socketPath = base + "/w-4-socket";
    ASSERT_LT(std::size_t(socketPath.size()), sizeof address.sun_path);
    std::memcpy(address.sun_path, socketPath.constData(), std::size_t(socketPath.size()));
    ASSERT_EQ(::bind(sock, reinterpret_cast<const sockaddr *>(&address), sizeof address), 0);

    // A list of another process, reached only through a link.
    auto other = std::make_unique<RunningWriters>(folder(), nowCoarse());
    other->noteCommitted(identity(11));
    QString otherList;
    for (const QString &name : lists())
        if (QFileInfo(QDir(folderPath()).filePath(name)).isFile() && name.startsWith(QStringLiteral("w-")))
            otherList = name;
    ASSERT_FALSE(otherList.isEmpty());
    QTemporaryDir away;
    const QString moved = away.filePath(QStringLiteral("list"));
    ASSERT_TRUE(QFile::rename(QDir(folderPath()).filePath(otherList), moved));
    ASSERT_TRUE(QFile::link(moved, QDir(folderPath()).filePath(QStringLiteral("w-5-link"))));

    const RunningWriters reader(folder(), kLongAgo);
    EXPECT_TRUE(reader.available());
    EXPECT_FALSE(reader.writtenByAnother(identity(11))) << "a link is not followed";
    for (const char *name : {"w-1-fifo", "new-2-fifo", "w-3-folder", "w-4-socket", "w-5-link"})
        EXPECT_TRUE(lists().contains(QString::fromLatin1(name))) << name << " is left alone";
    ::close(sock);
    other->end();
}

// Where the lists live: the runtime folder when it is the user's own and
// private, else the user's cache folder, else nowhere (the protection says
// it is off).
namespace {

struct FolderCase
{
    const char *name;
    const char *runtime;  // "private", "shared" (others may enter), "writable", "file", "missing", "linkedQuillet", "openQuillet"
    const char *cache;    // "own", "writable", "missing"
    const char *expected; // "runtime", "cache", "none"
};

void PrintTo(const FolderCase &c, std::ostream *os)
{
    *os << c.name;
}

class RunningWritersFolder : public ::testing::TestWithParam<FolderCase>
{
};

} // namespace

TEST_P(RunningWritersFolder, IsTheUsersOwnOrNone)
{
    const FolderCase &c = GetParam();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray runtime = QFile::encodeName(dir.filePath(QStringLiteral("runtime")));
    const QByteArray cache = QFile::encodeName(dir.filePath(QStringLiteral("cache")));
    const QByteArray elsewhere = QFile::encodeName(dir.filePath(QStringLiteral("elsewhere")));
    const std::string r = c.runtime;
    if (r == "file") {
        QFile f(QFile::decodeName(runtime));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    } else if (r != "missing") {
        ASSERT_EQ(::mkdir(runtime.constData(), 0700), 0);
        const mode_t mode = r == "shared" ? 0755 : r == "writable" ? 0777 : 0700;
        ASSERT_EQ(::chmod(runtime.constData(), mode), 0);
        if (r == "linkedQuillet") {
            ASSERT_EQ(::mkdir(elsewhere.constData(), 0700), 0);
            ASSERT_EQ(::symlink(elsewhere.constData(), (runtime + "/quillet").constData()), 0);
        } else if (r == "openQuillet") {
            ASSERT_EQ(::mkdir((runtime + "/quillet").constData(), 0700), 0);
            ASSERT_EQ(::chmod((runtime + "/quillet").constData(), 0777), 0);
        }
    }
    const std::string k = c.cache;
    if (k != "missing") {
        ASSERT_EQ(::mkdir(cache.constData(), 0700), 0);
        ASSERT_EQ(::chmod(cache.constData(), k == "writable" ? 0777 : 0755), 0);
    }

    const int fd = RunningWriters::openFolder(r == "missing" ? QByteArray() : runtime, cache);
    const std::string expected = c.expected;
    if (expected == "none") {
        EXPECT_LT(fd, 0);
        const RunningWriters writers(fd, std::timespec{});
        EXPECT_FALSE(writers.available());
        return;
    }
    ASSERT_GE(fd, 0);
    struct stat got, want;
    ASSERT_EQ(::fstat(fd, &got), 0);
    const QByteArray wanted = expected == "runtime" ? runtime + "/quillet" : cache + "/quillet-running";
    ASSERT_EQ(::lstat(wanted.constData(), &want), 0);
    EXPECT_EQ(got.st_ino, want.st_ino);
    EXPECT_EQ(want.st_mode & 0777, 0700u);
    ::close(fd);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RunningWritersFolder,
    ::testing::Values(FolderCase{"PrivateRuntime", "private", "own", "runtime"},
                      FolderCase{"RuntimeOthersCanEnter", "shared", "own", "cache"},
                      FolderCase{"RuntimeOthersCanWrite", "writable", "own", "cache"},
                      FolderCase{"RuntimeIsAFile", "file", "own", "cache"},
                      FolderCase{"NoRuntime", "missing", "own", "cache"},
                      FolderCase{"TheListsFolderIsALink", "linkedQuillet", "own", "cache"},
                      FolderCase{"TheListsFolderOthersCanWrite", "openQuillet", "own", "cache"},
                      FolderCase{"NoRuntimeAndACacheOthersCanWrite", "missing", "writable", "none"},
                      FolderCase{"NeitherFolder", "writable", "missing", "none"}),
    [](const ::testing::TestParamInfo<FolderCase> &info) { return std::string(info.param.name); });

// Folders that are another user's, seen from that user: the check needs no
// privilege, whoever runs the tests.
TEST(RunningWritersOwner, TheFoldersOfAnotherUserAreNotUsed)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray runtime = QFile::encodeName(dir.filePath(QStringLiteral("runtime")));
    const QByteArray cache = QFile::encodeName(dir.filePath(QStringLiteral("cache")));
    ASSERT_EQ(::mkdir(runtime.constData(), 0700), 0);
    ASSERT_EQ(::mkdir(cache.constData(), 0700), 0);
    ASSERT_EQ(::chmod(cache.constData(), 0755), 0);
    const uid_t another = ::getuid() + 1;
    EXPECT_LT(RunningWriters::openFolder(runtime, cache, another), 0);
    EXPECT_FALSE(QFileInfo::exists(QFile::decodeName(runtime + "/quillet"))) << "nothing made in it";
    EXPECT_FALSE(QFileInfo::exists(QFile::decodeName(cache + "/quillet-running")));

    // The same folders are their owner's.
    const int own = RunningWriters::openFolder(runtime, cache, ::getuid());
    EXPECT_GE(own, 0);
    ::close(own);
}

// One folder of the path another user's and the other the user's own: the
// tests may run as root, which can give one away; otherwise there is
// nothing to arrange.
TEST(RunningWritersOwner, AnotherUsersFolderIsNotUsed)
{
    if (::getuid() != 0)
        GTEST_SKIP() << "only root can make a folder another user's";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray runtime = QFile::encodeName(dir.filePath(QStringLiteral("runtime")));
    const QByteArray cache = QFile::encodeName(dir.filePath(QStringLiteral("cache")));
    ASSERT_EQ(::mkdir(runtime.constData(), 0700), 0);
    ASSERT_EQ(::mkdir((runtime + "/quillet").constData(), 0700), 0);
    ASSERT_EQ(::chown((runtime + "/quillet").constData(), 65534, 65534), 0);
    ASSERT_EQ(::mkdir(cache.constData(), 0700), 0);
    ASSERT_EQ(::chown(cache.constData(), 65534, 65534), 0);
    EXPECT_LT(RunningWriters::openFolder(runtime, cache), 0);
}
