// Claiming a name while other programs take names: the next free name after
// each one taken, never more attempts than the limit, and the claim's last
// answer given back as it was.

#include "engine/placing.h"

#include "core/running_writers.h"
#include "engine/output_names.h"
#include "support/file_bytes.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <ctime>
#include <memory>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace quillet;

namespace {

// The limit the contract states: another program that takes this many names
// in a row makes the claim give up.
constexpr int kLimit = 64;

struct ClaimCase
{
    const char *name;
    int taken;      // names taken by another program, one after the other
    int lastAnswer; // what the claim answers then: 0 (claimed) or an error
    int calls;      // how often the claim is asked
    const char *claimed; // the last name tried
    int error;      // claimFreeName's answer
    bool isFolder = false;
};

void PrintTo(const ClaimCase &c, std::ostream *os)
{
    *os << c.name;
}

class ClaimFreeName : public ::testing::TestWithParam<ClaimCase>
{
};

} // namespace

TEST_P(ClaimFreeName, TriesTheNextFreeNameUntilTheLimit)
{
    const ClaimCase &c = GetParam();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString wanted = c.isFolder ? QStringLiteral("Pieces 1-3") : QStringLiteral("a.pdf");
    QStringList asked;
    const NameRule rule{c.isFolder ? Placed::PiecesFolder : Placed::Piece, nullptr, std::nullopt, {}};
    const ClaimedName result = claimFreeName(dir.path(), wanted, [&](const UsableName &usable) {
        const QString &name = usable.name;
        asked.append(name);
        if (asked.size() > c.taken)
            return c.lastAnswer;
        // Another program takes the name just before the claim.
        QFile theirs(QDir(dir.path()).filePath(name));
        EXPECT_TRUE(theirs.open(QIODevice::NewOnly)) << name.toStdString();
        return EEXIST;
    }, rule);

    EXPECT_EQ(asked.size(), c.calls);
    EXPECT_EQ(result.name, QString::fromUtf8(c.claimed));
    EXPECT_EQ(result.error, c.error);
    ASSERT_FALSE(asked.isEmpty());
    EXPECT_EQ(asked.front(), wanted);
    EXPECT_EQ(asked.back(), result.name);
    EXPECT_EQ(asked.removeDuplicates(), 0) << "each name is tried once";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ClaimFreeName,
    ::testing::Values(
        ClaimCase{"FreeAtOnce", 0, 0, 1, "a.pdf", 0},
        ClaimCase{"TwoTakenMeanwhile", 2, 0, 3, "a (3).pdf", 0},
        ClaimCase{"FreeAtTheLastAttempt", kLimit - 1, 0, kLimit, "a (64).pdf", 0},
        ClaimCase{"TakenAtEveryAttempt", kLimit, 0, kLimit, "a (64).pdf", EEXIST},
        ClaimCase{"TakenFarBeyondTheLimit", 3 * kLimit, 0, kLimit, "a (64).pdf", EEXIST},
        ClaimCase{"AnotherErrorAtOnce", 0, EACCES, 1, "a.pdf", EACCES},
        ClaimCase{"AnotherErrorAfterTwoTaken", 2, ENOSPC, 3, "a (3).pdf", ENOSPC},
        ClaimCase{"AFolderTwoTakenMeanwhile", 2, 0, 3, "Pieces 1-3 (3)", 0, true}),
    [](const ::testing::TestParamInfo<ClaimCase> &info) { return std::string(info.param.name); });

// The one decision of what a name may do, for every kind of thing placed and
// everything one look can find there.
namespace {

enum class Seen { Nothing, Unreadable, Folder, Link, Source, EarlierOutput, ReadOnlyEarlierOutput, ThisRunsFile, UnknownFile };

struct DecisionCase
{
    const char *name;
    Placed placed;
    long long counter;
    Seen seen;
    NameUse use;
    int error = 0;
    bool withoutSession = false;
};

void PrintTo(const DecisionCase &c, std::ostream *os)
{
    *os << c.name;
}

class DecideName : public ::testing::TestWithParam<DecisionCase>
{
};

FileIdentity identity(std::uint64_t inode)
{
    return FileIdentity{1, inode, 1700000000, 5};
}

} // namespace

TEST_P(DecideName, FollowsOneRuleForEverythingPlaced)
{
    const DecisionCase &c = GetParam();
    WrittenFiles session;
    session.startRun();
    session.noteWritten(identity(1)); // an earlier run's output
    session.startRun();
    session.noteWritten(identity(2)); // this run's
    EntryLook look;
    look.mode = S_IFREG | 0644;
    switch (c.seen) {
    case Seen::Nothing:
        look.kind = EntryLook::Kind::Missing;
        break;
    case Seen::Unreadable:
        look.kind = EntryLook::Kind::Unreadable;
        look.error = EACCES;
        break;
    case Seen::Folder:
        look.kind = EntryLook::Kind::Folder;
        break;
    case Seen::Link:
        look.kind = EntryLook::Kind::Link;
        break;
    case Seen::Source:
        look.kind = EntryLook::Kind::File;
        look.identity = identity(9);
        break;
    case Seen::ReadOnlyEarlierOutput:
        look.mode = S_IFREG | 0444;
        [[fallthrough]];
    case Seen::EarlierOutput:
        look.kind = EntryLook::Kind::File;
        look.identity = identity(1);
        break;
    case Seen::ThisRunsFile:
        look.kind = EntryLook::Kind::File;
        look.identity = identity(2);
        break;
    case Seen::UnknownFile:
        look.kind = EntryLook::Kind::File;
        look.identity = identity(3);
        break;
    }
    const NameRule rule{c.placed, c.withoutSession ? nullptr : &session, identity(9), {}};
    const NameDecision decision = decideName(look, QStringLiteral("/d/out.pdf"), c.counter, rule);
    EXPECT_EQ(decision.use, c.use);
    if (c.use == NameUse::Refuse) {
        EXPECT_EQ(decision.error, c.error);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, DecideName,
    ::testing::Values(
        DecisionCase{"aFreeName", Placed::Output, 1, Seen::Nothing, NameUse::Free},
        DecisionCase{"aFreeCounter", Placed::Piece, 3, Seen::Nothing, NameUse::Free},
        DecisionCase{"theOutputsNameUnreadable", Placed::Output, 1, Seen::Unreadable, NameUse::Refuse, EACCES},
        DecisionCase{"aRangeNameUnreadable", Placed::Range, 1, Seen::Unreadable, NameUse::Free},
        DecisionCase{"aFolderAtTheOutputsName", Placed::Output, 1, Seen::Folder, NameUse::Refuse, EISDIR},
        DecisionCase{"aFolderAtACounter", Placed::Output, 2, Seen::Folder, NameUse::PassOver},
        DecisionCase{"aFolderAtTheRangeName", Placed::Range, 1, Seen::Folder, NameUse::PassOver},
        DecisionCase{"aLink", Placed::Output, 1, Seen::Link, NameUse::PassOver},
        DecisionCase{"theSourceAtTheOutputsName", Placed::Output, 1, Seen::Source, NameUse::Refuse, 0},
        DecisionCase{"theSourceAtTheRangeName", Placed::Range, 1, Seen::Source, NameUse::PassOver},
        DecisionCase{"theSourceAtACounter", Placed::Output, 2, Seen::Source, NameUse::PassOver},
        DecisionCase{"anEarlierOutput", Placed::Output, 1, Seen::EarlierOutput, NameUse::Replace},
        DecisionCase{"anEarlierOutputAtTheRangeName", Placed::Range, 1, Seen::EarlierOutput, NameUse::Replace},
        DecisionCase{"anEarlierOutputAtACounter", Placed::Output, 4, Seen::EarlierOutput, NameUse::Replace},
        DecisionCase{"aReadOnlyEarlierOutput", Placed::Output, 1, Seen::ReadOnlyEarlierOutput, NameUse::Refuse,
                     EACCES},
        DecisionCase{"aReadOnlyEarlierOutputAtACounter", Placed::Output, 2, Seen::ReadOnlyEarlierOutput,
                     NameUse::PassOver},
        DecisionCase{"thisRunsFile", Placed::Output, 1, Seen::ThisRunsFile, NameUse::PassOver},
        DecisionCase{"aFileNoRunningProgramHolds", Placed::Output, 1, Seen::UnknownFile, NameUse::Replace},
        DecisionCase{"aUsersFileAtACounter", Placed::Output, 2, Seen::UnknownFile, NameUse::PassOver},
        DecisionCase{"aUsersFileAtARangeCounter", Placed::Range, 2, Seen::UnknownFile, NameUse::PassOver},
        DecisionCase{"anEarlierOutputWherePiecesGo", Placed::Piece, 1, Seen::EarlierOutput, NameUse::PassOver},
        DecisionCase{"aFolderWhereThePiecesFolderGoes", Placed::PiecesFolder, 1, Seen::Folder,
                     NameUse::PassOver},
        DecisionCase{"anEarlierOutputWithoutASession", Placed::Output, 1, Seen::EarlierOutput, NameUse::PassOver,
                     0, true}),
    [](const ::testing::TestParamInfo<DecisionCase> &info) { return std::string(info.param.name); });

// A " (k)" at the file-name limit and one byte past it, for everything
// placed: the counter takes the room of what may give way, never of a
// number. Past the limit with nothing but numbers to give way, the name is
// refused (given whole, never claimed); a pieces folder's date gives way.
namespace {

struct CountedLengthCase
{
    const char *name;
    Placed placed;
    QString wanted;
    QStringList numbers;
    QString expected; // the name at " (2)"
    int bytes;        // its length
    bool refused;
};

void PrintTo(const CountedLengthCase &c, std::ostream *os)
{
    *os << c.name;
}

class CountedNameLengths : public ::testing::TestWithParam<CountedLengthCase>
{
};

QString digits(int count, const char *last = "0")
{
    return QStringLiteral("1") + QString(count - 2, QLatin1Char('0')) + QString::fromLatin1(last);
}

const QString kDate = QStringLiteral("_9999-12-31-23-59-59");

CountedLengthCase lengthCase(const char *name, Placed placed, const QString &wanted, const QStringList &numbers,
                             const QString &expected, int bytes, bool refused = false)
{
    return CountedLengthCase{name, placed, wanted, numbers, expected, bytes, refused};
}

std::vector<CountedLengthCase> countedLengthCases()
{
    std::vector<CountedLengthCase> cases;
    // The number, " (2)" and ".pdf".
    for (const int bytes : {254, 255, 256}) {
        const QString n = digits(bytes - 8);
        cases.push_back(lengthCase(bytes == 254 ? "output254" : bytes == 255 ? "output255" : "output256",
                                   Placed::Output, n + ".pdf", {n}, n + " (2).pdf", bytes, bytes > 255));
    }
    // "Piece ", the number, " (2)" and ".pdf".
    for (const int bytes : {254, 255, 256}) {
        const QString n = digits(bytes - 14);
        cases.push_back(lengthCase(bytes == 254 ? "piece254" : bytes == 255 ? "piece255" : "piece256",
                                   Placed::Piece, "Piece " + n + ".pdf", {n}, "Piece " + n + " (2).pdf", bytes,
                                   bytes > 255));
    }
    // The first number, " to ", the last, " (2)" and ".pdf".
    const auto range = [](int first, int last) {
        return QStringList{digits(first), QStringLiteral(" to ") + digits(last, "1")};
    };
    for (const auto &[label, first, last] : {std::tuple{"range254", 121, 121}, std::tuple{"range255", 121, 122},
                                              std::tuple{"range256", 122, 122}}) {
        const QStringList numbers = range(first, last);
        const QString stem = numbers.join(QString());
        cases.push_back(lengthCase(label, Placed::Range, stem + ".pdf", numbers, stem + " (2).pdf",
                                   first + last + 12, first + last + 12 > 255));
    }
    // "Pieces ", the numbers, the date and " (2)": past the limit, the
    // date's end gives way.
    const QString folder254 = "Pieces " + digits(111) + "-" + digits(111, "1");
    const QString folder255 = "Pieces " + digits(111) + "-" + digits(112, "1");
    cases.push_back(lengthCase("piecesFolder254", Placed::PiecesFolder, folder254 + kDate, {folder254},
                               folder254 + kDate + " (2)", 254));
    cases.push_back(lengthCase("piecesFolder255", Placed::PiecesFolder, folder255 + kDate, {folder255},
                               folder255 + kDate + " (2)", 255));
    const QString folder256 = "Pieces " + digits(112) + "-" + digits(112, "1");
    cases.push_back(lengthCase("piecesFolder256", Placed::PiecesFolder, folder256 + kDate, {folder256},
                               folder256 + kDate.chopped(1) + " (2)", 255));
    return cases;
}

} // namespace

TEST_P(CountedNameLengths, TakeTheRoomOfWhatGivesWayOrAreRefused)
{
    const CountedLengthCase &c = GetParam();
    ASSERT_EQ(fileNameBytes(c.expected), c.bytes) << "the row is about the length it names";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The name wanted is taken.
    if (c.placed == Placed::PiecesFolder) {
        ASSERT_TRUE(QDir(dir.path()).mkdir(c.wanted));
    } else {
        QFile taken(QDir(dir.path()).filePath(c.wanted));
        ASSERT_TRUE(taken.open(QIODevice::NewOnly)) << c.wanted.toStdString();
    }
    const NameRule rule{c.placed, nullptr, std::nullopt, c.numbers};
    const UsableName usable = freeNameIn(dir.path(), c.wanted, rule);
    EXPECT_EQ(usable.name, c.expected);
    EXPECT_EQ(usable.counter, 2);
    EXPECT_EQ(usable.refusal, c.refused ? ENAMETOOLONG : 0);

    // The claim loop never claims a refused name.
    int claims = 0;
    const ClaimedName claimed = claimFreeName(dir.path(), c.wanted, [&](const UsableName &) {
        ++claims;
        return 0;
    }, rule);
    EXPECT_EQ(claimed.refused, c.refused);
    EXPECT_EQ(claimed.error, c.refused ? ENAMETOOLONG : 0);
    EXPECT_EQ(claims, c.refused ? 0 : 1);
}

INSTANTIATE_TEST_SUITE_P(Table, CountedNameLengths, ::testing::ValuesIn(countedLengthCases()),
                         [](const ::testing::TestParamInfo<CountedLengthCase> &info) {
                             return std::string(info.param.name);
                         });

// At a " (k)" name a file this session did not write is replaced only when
// it carries the output's mark, which the program puts on each output
// before any name shows it, and no running Quillet has it: an earlier
// session's output. The mark is read from the very file the look saw: the
// user's own file, another running program's output, an output when the
// lists cannot be used, and the user's file that a marked one replaced
// after the look keep the name.
namespace {

struct MarkCase
{
    const char *name;
    bool marked;
    enum Holder { Nobody, AnotherRunningProgram, UnknownWithoutTheLists } holder = Nobody;
    bool replacedAfterTheLook = false; // by a marked file, between the look and the decision
    NameUse use = NameUse::PassOver;
};

void PrintTo(const MarkCase &c, std::ostream *os)
{
    *os << c.name;
}

class MarkedAtACounter : public ::testing::TestWithParam<MarkCase>
{
};

// An output as the program writes one: marked through its handle.
void writeOutput(const QString &path, const WrittenFiles &session, const QByteArray &bytes)
{
    AtomicFile file(path);
    ASSERT_TRUE(file.open());
    ASSERT_TRUE(file.write(bytes));
    session.markAsOutput(file);
    ASSERT_TRUE(file.commit());
}

} // namespace

TEST_P(MarkedAtACounter, IsAnEarlierOutputOnlyWhenNoOneElseCanHaveIt)
{
    const MarkCase &c = GetParam();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    if (!test::fileSystemKeepsMarks(dir.path()))
        GTEST_SKIP() << "the temporary folder's file system keeps no extended attributes";
    const QString lists = dir.filePath("lists");
    ASSERT_TRUE(QDir().mkpath(lists));
    ASSERT_EQ(::chmod(QFile::encodeName(lists).constData(), 0700), 0);
    const auto listsFolder = [&] {
        return ::open(QFile::encodeName(lists).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    };
    // An earlier session, ended long before this one began.
    RunningWriters earlierLists(listsFolder(), std::timespec{1, 0});
    WrittenFiles earlier(earlierLists);
    std::unique_ptr<RunningWriters> otherLists;
    if (c.holder == MarkCase::AnotherRunningProgram)
        otherLists = std::make_unique<RunningWriters>(listsFolder(), std::timespec{1, 0});
    WrittenFiles other(otherLists ? *otherLists : earlierLists);
    WrittenFiles &writer = otherLists ? other : earlier;

    const QString path = dir.filePath("out (2).pdf");
    if (c.marked && !c.replacedAfterTheLook) {
        writeOutput(path, writer, "an output");
        writer.startRun();
        writer.noteWritten(lookAt(path).identity);
    } else {
        QFile users(path);
        ASSERT_TRUE(users.open(QIODevice::WriteOnly));
        users.write("the user's own");
    }
    earlierLists.end();

    std::timespec now{};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
    RunningWriters ownLists = c.holder == MarkCase::UnknownWithoutTheLists
                                  ? RunningWriters()
                                  : RunningWriters(listsFolder(), std::timespec{now.tv_sec + 10, 0});
    WrittenFiles session(ownLists);
    session.startRun();
    const EntryLook look = lookAt(path);
    ASSERT_EQ(look.kind, EntryLook::Kind::File);
    if (c.replacedAfterTheLook) {
        const QString marked = dir.filePath("marked.pdf");
        writeOutput(marked, earlier, "an output put there just after the look");
        ASSERT_EQ(::rename(QFile::encodeName(marked).constData(), QFile::encodeName(path).constData()), 0);
    }
    const NameRule rule{Placed::Output, &session, std::nullopt, {}};
    EXPECT_EQ(decideName(look, path, 2, rule).use, c.use);
    if (otherLists)
        otherLists->end();
}

INSTANTIATE_TEST_SUITE_P(
    Table, MarkedAtACounter,
    ::testing::Values(
        MarkCase{"anEarlierSessionsOutput", true, MarkCase::Nobody, false, NameUse::Replace},
        MarkCase{"theUsersOwnFile", false},
        MarkCase{"anotherRunningProgramsOutput", true, MarkCase::AnotherRunningProgram},
        MarkCase{"anOutputWhenTheListsCannotBeUsed", true, MarkCase::UnknownWithoutTheLists},
        MarkCase{"theUsersFileReplacedByAnOutputAfterTheLook", false, MarkCase::Nobody, true}),
    [](const ::testing::TestParamInfo<MarkCase> &info) { return std::string(info.param.name); });
