#include "engine/destination.h"

#include "core/running_writers.h"
#include "core/stamp_settings.h"
#include "engine/output_names.h"
#include "support/file_bytes.h"
#include "support/file_size_limit.h"
#include "support/scripted_platform.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <ostream>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace quillet;
using quillet::test::ScriptedPlatform;
using quillet::test::fileBytes;

namespace {

// A folder no one can write in, root included.
const QString kUnwritable = QStringLiteral("/proc");

void writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
}

QStringList entries(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
}

// ---- the write test ---------------------------------------------------------

TEST(WriteTest, WritesANewFileAndDeletesIt)
{
    QTemporaryDir dir;
    ScriptedPlatform platform;
    EXPECT_TRUE(test_OutputFile(dir.filePath("out.pdf"), platform));
    EXPECT_TRUE(entries(dir.path()).isEmpty());
}

// The test never runs under the name it is asked about: another program
// may take that name meanwhile, and a file of it is not the test's.
TEST(WriteTest, NeverTouchesAFileThatIsThere)
{
    QTemporaryDir dir;
    writeFile(dir.filePath("keep.pdf"), "precious");
    ScriptedPlatform platform;
    EXPECT_TRUE(test_OutputFile(dir.filePath("keep.pdf"), platform));
    EXPECT_EQ(fileBytes(dir.filePath("keep.pdf")), "precious");
    EXPECT_EQ(entries(dir.path()), QStringList{"keep.pdf"});
}

TEST(WriteTest, ReportsTheSystemErrorOfAFolderThatCannotBeWritten)
{
    ScriptedPlatform platform;
    platform.expectMessage();
    EXPECT_FALSE(test_OutputFile(kUnwritable + "/WQ_test_file.pdf", platform));
    ASSERT_EQ(platform.shownTexts.size(), 1);
    // "Error : ", the error number, a blank, the system's message.
    EXPECT_TRUE(QRegularExpression("^Error : [1-9][0-9]* \\S").match(platform.shownTexts[0]).hasMatch())
        << platform.shownTexts[0].toStdString();
}

TEST(WriteTest, LeavesAnEarlierTestFileAlone)
{
    QTemporaryDir dir;
    writeFile(dir.filePath(kWriteTestFileName), "mine");
    ScriptedPlatform platform;
    EXPECT_TRUE(testFolderWritable(dir.path(), platform));
    EXPECT_EQ(entries(dir.path()), QStringList{kWriteTestFileName});
    EXPECT_EQ(fileBytes(dir.filePath(kWriteTestFileName)), "mine");
}

TEST(WriteTest, AProbeThatIsThereStaysWhole)
{
    QTemporaryDir dir;
    const QString probe = dir.filePath(kWriteTestFileName);
    ScriptedPlatform platform;
    EXPECT_TRUE(testWriteProbe(probe, platform));
    EXPECT_TRUE(entries(dir.path()).isEmpty());
    writeFile(probe, "mine");
    EXPECT_TRUE(testWriteProbe(probe, platform));
    EXPECT_EQ(entries(dir.path()), QStringList{kWriteTestFileName});
    EXPECT_EQ(fileBytes(probe), "mine");
    platform.expectMessage("Error : ");
    EXPECT_FALSE(testWriteProbe(kUnwritable + "/WQ_test_file.pdf", platform));
}

// A signal that ends the program while the test file exists takes it
// along: the test leaves nothing behind, under any name.
TEST(WriteTest, ASignalDuringTheTestLeavesNoTestFile)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const int end = test::runInChild({}, [&] {
        ScriptedPlatform platform;
        testFolderWritable(
            dir.path(), platform, [] { return randomVariantName(kWriteTestFileName); },
            [] { ::raise(SIGTERM); });
        ADD_FAILURE() << "the signal did not end the child";
    });
    EXPECT_EQ(end, 128 + SIGTERM) << test::childEnd(end);
    EXPECT_EQ(entries(dir.path()), QStringList{});
}

TEST(WriteTest, TestFileNamesCannotBeForeseen)
{
    const QString a = randomVariantName(kWriteTestFileName);
    const QString b = randomVariantName(kWriteTestFileName);
    EXPECT_NE(a, b);
    for (const QString &name : {a, b})
        EXPECT_TRUE(QRegularExpression("^WQ_test_file-[0-9a-f]{16}\\.pdf$").match(name).hasMatch())
            << name.toStdString();
}

// Another program testing the same folder holds the names that come first:
// the test leaves them to it and tries the next, a bounded number of times.
struct ClashCase
{
    const char *label;
    int taken;    // how many names in a row are held by others
    bool passes;
    bool byLinks = false; // held by links that lead nowhere
};

// Test names and failures show the case by its label.
void PrintTo(const ClashCase &c, std::ostream *os)
{
    *os << c.label;
}

class ProbeClash : public ::testing::TestWithParam<ClashCase>
{
};

TEST_P(ProbeClash, TakenNamesAreLeftAloneAndAnotherIsTried)
{
    const ClashCase &c = GetParam();
    QTemporaryDir dir;
    QTemporaryDir elsewhere;
    QStringList held;
    for (int i = 0; i < c.taken; ++i) {
        held.append(QStringLiteral("held-%1.pdf").arg(i, 2, 10, QLatin1Char('0')));
        if (c.byLinks)
            ASSERT_TRUE(QFile::link(elsewhere.filePath(held.back()), dir.filePath(held.back())));
        else
            writeFile(dir.filePath(held.back()), "another program's test");
    }
    int asked = 0;
    auto names = [&] {
        ++asked;
        return asked <= c.taken ? held[asked - 1] : QStringLiteral("free-%1.pdf").arg(asked);
    };
    ScriptedPlatform platform;
    if (!c.passes)
        platform.expectMessage(QStringLiteral("Error : %1 ").arg(EEXIST));
    EXPECT_EQ(testFolderWritable(dir.path(), platform, names), c.passes);
    EXPECT_EQ(asked, std::min(c.taken + 1, kNameAttempts));
    // System: links that lead nowhere are listed too.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot, QDir::Name),
              held)
        << "only the others' files are there";
    for (const QString &h : held) {
        if (c.byLinks)
            EXPECT_TRUE(QFileInfo(dir.filePath(h)).isSymLink());
        else
            EXPECT_EQ(fileBytes(dir.filePath(h)), "another program's test");
    }
    EXPECT_TRUE(entries(elsewhere.path()).isEmpty()) << "nothing was written through a link";
    platform.verify();
}

INSTANTIATE_TEST_SUITE_P(Table, ProbeClash,
                         ::testing::Values(ClashCase{"noClash", 0, true},
                                           ClashCase{"twoClashes", 2, true},
                                           ClashCase{"lastAttemptFree", kNameAttempts - 1, true},
                                           ClashCase{"everyAttemptTaken", kNameAttempts, false},
                                           ClashCase{"heldByLinks", 3, true, true}),
                         [](const ::testing::TestParamInfo<ClashCase> &info) {
                             return std::string(info.param.label);
                         });

TEST(WriteTest, ManyTestsOfOneFolderAtOnceAllPass)
{
    QTemporaryDir dir;
    constexpr int kThreads = 8;
    constexpr int kRounds = 40;
    std::vector<int> failures(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            ScriptedPlatform platform;
            for (int r = 0; r < kRounds; ++r)
                if (!testFolderWritable(dir.path(), platform))
                    ++failures[std::size_t(t)];
            platform.verify();
        });
    for (std::thread &t : threads)
        t.join();
    EXPECT_EQ(failures, std::vector<int>(kThreads, 0));
    EXPECT_TRUE(entries(dir.path()).isEmpty());
}

// ---- choosing the destination ----------------------------------------------

struct Chooser
{
    ScriptedPlatform platform;
    QString dest_folder = QStringLiteral("/somewhere/before");
    QStringList labels;

    void run()
    {
        do_choose_Folder(dest_folder, [this](const QString &text) { labels << text; }, platform);
    }
};

TEST(ChooseFolder, AWritableFolderBecomesTheDestination)
{
    QTemporaryDir parent;
    const QString folder = parent.filePath("Stamped files");
    ASSERT_TRUE(QDir().mkpath(folder));
    writeFile(folder + "/WQ_test_file.pdf", "a user's file of that very name");
    Chooser chooser;
    chooser.platform.expectSelectFolder(folder);
    chooser.run();
    EXPECT_EQ(chooser.dest_folder, folder);
    EXPECT_EQ(chooser.labels, QStringList{"Stamped files"});
    EXPECT_EQ(chooser.platform.beeps, 0);
    EXPECT_EQ(chooser.platform.folderStarts, QStringList{QString()});
    EXPECT_EQ(entries(folder), QStringList{"WQ_test_file.pdf"});
    EXPECT_EQ(fileBytes(folder + "/WQ_test_file.pdf"), "a user's file of that very name");
}

TEST(ChooseFolder, CancellingClearsTheDestination)
{
    Chooser chooser;
    chooser.platform.expectSelectFolder(QString());
    chooser.run();
    EXPECT_TRUE(chooser.dest_folder.isEmpty());
    EXPECT_EQ(chooser.platform.beeps, 2);
    EXPECT_EQ(chooser.labels, QStringList{"Select a folder"});
}

TEST(ChooseFolder, AsksAgainUntilAFolderCanBeWritten)
{
    QTemporaryDir dir;
    const QString notAFolder = dir.filePath("plain.txt");
    writeFile(notAFolder, "x");
    const QString good = dir.filePath("good");
    ASSERT_TRUE(QDir().mkpath(good));

    Chooser chooser;
    chooser.platform.expectSelectFolder(kUnwritable)
        .expectMessage("Error : ")
        .expectMessage("Unable to write a file : Choose another folder!")
        .expectSelectFolder(notAFolder)
        .whileShown([&] { EXPECT_EQ(chooser.dest_folder, kUnwritable); })
        .expectMessage("Error : ")
        .expectMessage("Unable to write a file : Choose another folder!")
        .expectSelectFolder(good);
    chooser.run();
    EXPECT_EQ(chooser.dest_folder, good);
    EXPECT_EQ(chooser.platform.beeps, 4);
    EXPECT_EQ(chooser.labels, QStringList{"good"});
    EXPECT_EQ(entries(dir.path()), (QStringList{"good", "plain.txt"}));
    EXPECT_TRUE(entries(good).isEmpty());
}

TEST(ChooseFolder, CancelAfterAFailedFolder)
{
    Chooser chooser;
    chooser.platform.expectSelectFolder(kUnwritable)
        .expectMessage("Error : ")
        .expectMessage("Unable to write a file : ")
        .expectSelectFolder(QString());
    chooser.run();
    EXPECT_TRUE(chooser.dest_folder.isEmpty());
    EXPECT_EQ(chooser.platform.beeps, 4);
    EXPECT_EQ(chooser.labels, QStringList{"Select a folder"});
}

TEST(ChooseFolder, DisplayNames)
{
    EXPECT_EQ(folderDisplayName("/home/ann/Stamped"), "Stamped");
    EXPECT_EQ(folderDisplayName("/home/ann/Stamped/"), "Stamped");
    EXPECT_EQ(folderDisplayName("/"), "/");
}

// ---- the output file --------------------------------------------------------

class OutputFile : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(QDir().mkpath(sources()));
        ASSERT_TRUE(QDir().mkpath(dest()));
        naming.name_template = QStringLiteral("Doc #x - #f");
        naming.dest_folder = dest();
    }

    QString sources() const { return m_root.filePath("sources"); }
    QString dest() const { return m_root.filePath("dest"); }

    QString source(const QString &name)
    {
        const QString path = sources() + '/' + name;
        writeFile(path, "source " + name.toUtf8());
        return path;
    }

    // Runs the naming; the name on success, "" on failure.
    QString choose(const QString &sourcePath, const QString &number = QStringLiteral("12"))
    {
        file.clear();
        const std::optional<quillet::OutputFile> output = create_outputfile(sourcePath, number, naming, platform);
        if (!output)
            return QString();
        file = output->file;
        const QString name = output->name;
        EXPECT_EQ(file, QDir(naming.dest_folder).absoluteFilePath(name));
        EXPECT_EQ(QFileInfo(file).absolutePath(), QFileInfo(naming.dest_folder).absoluteFilePath());
        return name;
    }

    QTemporaryDir m_root;
    OutputNaming naming;
    ScriptedPlatform platform;
    QString file;
};

TEST_F(OutputFile, TakesThePatternNameAndLeavesNothingBehind)
{
    EXPECT_EQ(choose(source("contract.pdf")), "Doc 12 - contract.pdf");
    EXPECT_TRUE(entries(dest()).isEmpty());
}

TEST_F(OutputFile, SourceNameWhenItIsFreeInTheDestination)
{
    naming.fl_add = false;
    writeFile(dest() + "/Doc 12 - contract.pdf", "other");
    EXPECT_EQ(choose(source("contract.pdf")), "contract.pdf");
    EXPECT_EQ(entries(dest()), QStringList{"Doc 12 - contract.pdf"});
}

TEST_F(OutputFile, PatternNameWhenTheSourceNameIsTaken)
{
    naming.fl_add = false;
    naming.dest_folder = sources();
    const QString src = source("contract.pdf");
    EXPECT_EQ(choose(src), "Doc 12 - contract.pdf");
    EXPECT_EQ(fileBytes(src), "source contract.pdf");
    EXPECT_EQ(entries(sources()), QStringList{"contract.pdf"});
}

TEST_F(OutputFile, AnExistingOutputStaysUntilTheStampedCopyReplacesIt)
{
    writeFile(dest() + "/Doc 12 - contract.pdf", "yesterday's copy");
    EXPECT_EQ(choose(source("contract.pdf")), "Doc 12 - contract.pdf");
    EXPECT_EQ(entries(dest()), QStringList{"Doc 12 - contract.pdf"});
    EXPECT_EQ(fileBytes(dest() + "/Doc 12 - contract.pdf"), "yesterday's copy");
}

// An older copy its owner made read-only is not replaced: the write test's
// message on that very name, before anything is stamped. At a " (k)" it is
// passed over.
TEST_F(OutputFile, AReadOnlyOlderCopyIsRefusedBeforeTheRun)
{
    const QString older = dest() + "/Doc 12 - contract.pdf";
    writeFile(older, "yesterday's copy");
    ASSERT_TRUE(QFile::setPermissions(older, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
    platform.expectMessage(QStringLiteral("Error : %1 %2").arg(EACCES).arg(QString::fromLocal8Bit(std::strerror(EACCES))));
    EXPECT_EQ(choose(source("contract.pdf")), QString());
    EXPECT_EQ(platform.shownTexts,
              QStringList{QStringLiteral("Error : %1 %2").arg(EACCES).arg(QString::fromLocal8Bit(std::strerror(EACCES)))});
    EXPECT_EQ(fileBytes(older), "yesterday's copy");

    const QString atCounter = dest() + "/same (2).pdf";
    writeFile(atCounter, "read-only");
    ASSERT_TRUE(QFile::setPermissions(atCounter, QFile::ReadOwner));
    EXPECT_EQ(freeNameIn(dest(), "same.pdf", NameRule{}).name, "same.pdf");
    ASSERT_TRUE(QDir().mkpath(dest() + "/same.pdf"));
    const WrittenFiles none;
    EXPECT_EQ(freeNameIn(dest(), "same.pdf", NameRule{Placed::Output, &none, std::nullopt, {}}).name, "same (3).pdf");
}

TEST_F(OutputFile, LeadingCharactersGoOnlyInAListRun)
{
    naming.fl_add = false;
    naming.fl_delete_FXC = true;
    naming.nb_cara_todel = 2;
    const QString src = source("01contract.pdf");
    EXPECT_EQ(choose(src), "01contract.pdf"); // a single dropped file
    naming.fl_list_of_files = true;
    EXPECT_EQ(choose(src), "contract.pdf");
    naming.nb_cara_todel = 0;
    EXPECT_EQ(choose(src), "01contract.pdf");
    naming.nb_cara_todel = -3; // a negative count removes nothing
    EXPECT_EQ(choose(src), "01contract.pdf");
    naming.fl_delete_FXC = false;
    naming.nb_cara_todel = 2;
    EXPECT_EQ(choose(src), "01contract.pdf");
}

TEST_F(OutputFile, RemovalCanEatIntoTheExtension)
{
    naming.fl_list_of_files = true;
    naming.fl_delete_FXC = true;
    naming.nb_cara_todel = 3;
    naming.name_template = QStringLiteral("#f_#x");
    EXPECT_EQ(choose(source("ab.pdf"), "1"), "pdf_1");
    // Everything removed: the empty name is taken (it is the folder), so the
    // pattern names the file.
    naming.fl_add = false;
    naming.nb_cara_todel = 99;
    EXPECT_EQ(choose(source("ab.pdf"), "1"), "_1");
}

TEST_F(OutputFile, NeverTheSourceItself)
{
    naming.name_template = QStringLiteral("#f");
    naming.dest_folder = sources();
    const QString src = source("contract.pdf");
    for (const bool fl_add : {true, false}) {
        naming.fl_add = fl_add;
        platform.expectMessage("would replace its own source file");
        EXPECT_EQ(choose(src), QString());
        EXPECT_EQ(fileBytes(src), "source contract.pdf");
        EXPECT_EQ(entries(sources()), QStringList{"contract.pdf"});
    }
    EXPECT_EQ(platform.beeps, 4);
    // Also when the destination is reached through a link.
    const QString link = m_root.filePath("link");
    ASSERT_TRUE(QFile::link(sources(), link));
    naming.dest_folder = link;
    platform.expectMessage("would replace its own source file");
    EXPECT_EQ(choose(src), QString());
    EXPECT_EQ(fileBytes(src), "source contract.pdf");
    // Or when the output's name is a hard link of the source.
    naming.dest_folder = dest();
    ASSERT_TRUE(::link(QFile::encodeName(src).constData(),
                       QFile::encodeName(dest() + "/contract.pdf").constData()) == 0);
    platform.expectMessage("would replace its own source file");
    EXPECT_EQ(choose(src), QString());
    EXPECT_EQ(fileBytes(src), "source contract.pdf");
}

TEST_F(OutputFile, NumbersWithSlashesStayInTheDestination)
{
    EXPECT_EQ(choose(source("a.pdf"), "../12/3"), "Doc .._12_3 - a.pdf");
    naming.name_template = QStringLiteral("#x");
    EXPECT_EQ(choose(source("a.pdf"), "A:"), "A_.pdf");
    EXPECT_TRUE(entries(dest()).isEmpty());
    EXPECT_EQ(entries(m_root.path()), (QStringList{"dest", "sources"}));
}

TEST_F(OutputFile, NoNameOrNoDestination)
{
    naming.dest_folder.clear();
    platform.expectMessage("Error : Nil value");
    EXPECT_EQ(choose(source("a.pdf")), QString());
    naming.dest_folder = dest();
    naming.name_template = QStringLiteral("#x");
    for (const char *number : {"", ".", ".."}) {
        platform.expectMessage("Error : Nil value");
        EXPECT_EQ(choose(source("noext"), number), QString()) << number;
    }
    EXPECT_EQ(platform.beeps, 8);
    EXPECT_TRUE(entries(dest()).isEmpty());
}

TEST_F(OutputFile, AFolderThatCannotBeWritten)
{
    naming.dest_folder = kUnwritable;
    platform.expectMessage("Error : ");
    EXPECT_EQ(choose(source("a.pdf")), QString());
    // A folder has the output's name: the copy could not take its place.
    naming.dest_folder = dest();
    ASSERT_TRUE(QDir().mkpath(dest() + "/Doc 12 - a.pdf"));
    platform.expectMessage("Error : ");
    EXPECT_EQ(choose(source("a.pdf")), QString());
    EXPECT_EQ(platform.beeps, 0);
}

// One look at the output's name decides: a link is never written through
// nor a FIFO replaced, and a file is replaced only when it is an earlier
// run's (of this session, or of a program that ended before this one
// began) or no Quillet's at all; what this run wrote, what another Quillet
// wrote that runs or ran beside this one, and, when the other processes
// cannot be known, anything this session did not write keep their name:
// the output takes the next free name and says which it wanted.
struct InTheWayCase
{
    const char *label;
    enum What {
        LiveLink,
        DanglingLink,
        Fifo,
        NoQuilletsFile,
        WrittenThisRun,
        WrittenThisRunButGone,
        EarlierRunOfThisSession,
        ItsInodeNumberWasThisRunsFile, // a new file got the number of one this run wrote
        AnotherRunningProgramsFile,
        AProgramThatRanBesideThisOne,
        AProgramThatEndedBeforeThisOneBegan,
        // The file listed at that name has shown another inode number since
        // (FUSE exFAT and FAT renumber a file that leaves the kernel's
        // cache): known by its name.
        ThisRunsFileRenumbered,
        EarlierRunsFileRenumbered,
        AnotherRunningProgramsFileRenumbered,
        AProgramThatRanBesideThisOneRenumbered,
        AProgramThatEndedBeforeThisOneBeganRenumbered,
        // Listed at the name in another letter case, with another inode
        // number: FAT and exFAT hold the two spellings as one file, and
        // FUSE exFAT shows each with a number of its own. The file is at
        // the name as such a file system shows it.
        ThisRunsFileUnderAnotherSpelling,
        AnotherRunningProgramsFileUnderAnotherSpelling,
        UnknownWithoutTheLists,
        EarlierRunWithoutTheLists,
    } what;
    bool replaces; // the output takes the name and may replace that very file
};

// Test names and failures show the case by its label.
void PrintTo(const InTheWayCase &c, std::ostream *os)
{
    *os << c.label;
}

class OutputInTheWay : public OutputFile, public ::testing::WithParamInterface<InTheWayCase>
{
protected:
    int listsFolder()
    {
        const QString lists = m_root.filePath("lists");
        QDir().mkpath(lists);
        return ::open(QFile::encodeName(lists).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }
};

TEST_P(OutputInTheWay, TakesTheNextFreeNameOnlyWhenItMust)
{
    const InTheWayCase &c = GetParam();
    const QString outside = m_root.filePath("outside");
    ASSERT_TRUE(QDir().mkpath(outside));
    writeFile(outside + "/victim.txt", "victim");
    const QString atName = dest() + "/Doc 12 - contract.pdf";
    const QString anotherSpelling = dest() + "/Doc 12 - Contract.PDF";
    const auto identityAtName = [&] { return lookAt(atName).identity; };

    // This process began long ago, or (for an earlier program) just now.
    const std::timespec longAgo{1, 0};
    std::timespec now{};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
    now.tv_sec += 10;
    const bool withoutLists =
        c.what == InTheWayCase::UnknownWithoutTheLists || c.what == InTheWayCase::EarlierRunWithoutTheLists;
    const bool byAnother =
        c.what == InTheWayCase::AnotherRunningProgramsFile || c.what == InTheWayCase::AProgramThatRanBesideThisOne
        || c.what == InTheWayCase::AProgramThatEndedBeforeThisOneBegan
        || c.what == InTheWayCase::AnotherRunningProgramsFileRenumbered
        || c.what == InTheWayCase::AProgramThatRanBesideThisOneRenumbered
        || c.what == InTheWayCase::AProgramThatEndedBeforeThisOneBeganRenumbered
        || c.what == InTheWayCase::AnotherRunningProgramsFileUnderAnotherSpelling;
    const bool endedBefore = c.what == InTheWayCase::AProgramThatEndedBeforeThisOneBegan
                             || c.what == InTheWayCase::AProgramThatEndedBeforeThisOneBeganRenumbered;
    // The identity the file had when it was listed, before it showed
    // another inode number.
    const auto renumbered = [&] {
        FileIdentity before = identityAtName();
        before.inode += 1000003;
        return before;
    };
    std::unique_ptr<RunningWriters> other;
    if (byAnother)
        other = std::make_unique<RunningWriters>(listsFolder(), longAgo);
    RunningWriters self = withoutLists ? RunningWriters()
                                       : RunningWriters(listsFolder(), endedBefore ? now : longAgo);
    WrittenFiles written(self);
    written.startRun();
    switch (c.what) {
    case InTheWayCase::LiveLink:
        ASSERT_TRUE(QFile::link(outside + "/victim.txt", atName));
        break;
    case InTheWayCase::DanglingLink:
        ASSERT_TRUE(QFile::link(outside + "/none.pdf", atName));
        break;
    case InTheWayCase::Fifo:
        ASSERT_EQ(::mkfifo(QFile::encodeName(atName).constData(), 0600), 0);
        break;
    case InTheWayCase::NoQuilletsFile:
        writeFile(atName, "the user's own");
        break;
    case InTheWayCase::WrittenThisRun:
        writeFile(atName, "first file of the run");
        written.noteWritten(identityAtName());
        break;
    case InTheWayCase::WrittenThisRunButGone: {
        writeFile(atName, "first file of the run");
        const FileIdentity gone = identityAtName();
        ASSERT_TRUE(QFile::remove(atName));
        written.noteWritten(gone);
        break;
    }
    case InTheWayCase::EarlierRunOfThisSession:
    case InTheWayCase::EarlierRunWithoutTheLists:
        writeFile(atName, "the file of the run before");
        written.noteWritten(identityAtName());
        written.startRun();
        break;
    case InTheWayCase::ItsInodeNumberWasThisRunsFile: {
        writeFile(atName, "a new file");
        FileIdentity earlier = identityAtName();
        earlier.bornSeconds -= 1;
        written.noteWritten(earlier);
        break;
    }
    case InTheWayCase::ThisRunsFileRenumbered:
    case InTheWayCase::EarlierRunsFileRenumbered:
        writeFile(atName, "a file of this session");
        written.noteWritten(renumbered());
        written.noteNamed(renumbered(), atName);
        if (c.what == InTheWayCase::EarlierRunsFileRenumbered)
            written.startRun();
        break;
    case InTheWayCase::ThisRunsFileUnderAnotherSpelling:
        writeFile(atName, "a file of this run");
        written.noteWritten(renumbered());
        written.noteNamed(renumbered(), anotherSpelling);
        break;
    case InTheWayCase::AnotherRunningProgramsFileUnderAnotherSpelling:
        writeFile(atName, "another Quillet's");
        other->noteCommitted(renumbered());
        other->noteNamed(renumbered(), QFile::encodeName(anotherSpelling));
        break;
    case InTheWayCase::AnotherRunningProgramsFile:
    case InTheWayCase::AProgramThatRanBesideThisOne:
    case InTheWayCase::AProgramThatEndedBeforeThisOneBegan:
    case InTheWayCase::AnotherRunningProgramsFileRenumbered:
    case InTheWayCase::AProgramThatRanBesideThisOneRenumbered:
    case InTheWayCase::AProgramThatEndedBeforeThisOneBeganRenumbered: {
        writeFile(atName, "another Quillet's");
        const bool isRenumbered = c.what == InTheWayCase::AnotherRunningProgramsFileRenumbered
                                  || c.what == InTheWayCase::AProgramThatRanBesideThisOneRenumbered
                                  || c.what == InTheWayCase::AProgramThatEndedBeforeThisOneBeganRenumbered;
        const FileIdentity listed = isRenumbered ? renumbered() : identityAtName();
        other->noteCommitted(listed);
        other->noteNamed(listed, QFile::encodeName(atName));
        if (c.what != InTheWayCase::AnotherRunningProgramsFile
            && c.what != InTheWayCase::AnotherRunningProgramsFileRenumbered) {
            other->end();
            other.reset();
        }
        break;
    }
    case InTheWayCase::UnknownWithoutTheLists:
        writeFile(atName, "whose?");
        break;
    }
    const QStringList before = entries(dest());
    const std::optional<quillet::OutputFile> output =
        create_outputfile(source("contract.pdf"), "12", naming, platform, &written);
    ASSERT_TRUE(output);
    file = output->file;
    const QString name = output->name;
    const QString wanted = output->wantedName;
    const std::optional<FileIdentity> replaceable = output->replaceable;
    const bool atItsName = name == QStringLiteral("Doc 12 - contract.pdf");
    const bool somethingThere = lookAt(atName).kind != EntryLook::Kind::Missing;
    if (c.replaces) {
        EXPECT_TRUE(atItsName) << name.toStdString();
        EXPECT_EQ(wanted, QString());
        if (somethingThere)
            EXPECT_EQ(replaceable, identityAtName()) << "that very file, and no other";
        else
            EXPECT_FALSE(replaceable);
    } else {
        EXPECT_EQ(name, QStringLiteral("Doc 12 - contract (2).pdf"));
        EXPECT_EQ(wanted, QStringLiteral("Doc 12 - contract.pdf"));
        EXPECT_FALSE(replaceable) << "a free name is claimed, nothing replaced";
    }
    EXPECT_EQ(file, dest() + "/" + name);
    // Nothing was written, and what was there is as it was.
    EXPECT_EQ(entries(dest()), before);
    EXPECT_EQ(entries(outside), QStringList{"victim.txt"});
    EXPECT_EQ(fileBytes(outside + "/victim.txt"), "victim");
    if (c.what == InTheWayCase::LiveLink || c.what == InTheWayCase::DanglingLink) {
        EXPECT_TRUE(QFileInfo(atName).isSymLink());
    }
    if (other)
        other->end();
}

INSTANTIATE_TEST_SUITE_P(
    Table, OutputInTheWay,
    ::testing::Values(InTheWayCase{"liveLink", InTheWayCase::LiveLink, false},
                      InTheWayCase{"danglingLink", InTheWayCase::DanglingLink, false},
                      InTheWayCase{"fifo", InTheWayCase::Fifo, false},
                      InTheWayCase{"noQuilletsFile", InTheWayCase::NoQuilletsFile, true},
                      InTheWayCase{"writtenThisRun", InTheWayCase::WrittenThisRun, false},
                      InTheWayCase{"writtenThisRunButGone", InTheWayCase::WrittenThisRunButGone, true},
                      InTheWayCase{"earlierRunOfThisSession", InTheWayCase::EarlierRunOfThisSession, true},
                      InTheWayCase{"itsInodeNumberWasThisRunsFile", InTheWayCase::ItsInodeNumberWasThisRunsFile,
                                   true},
                      InTheWayCase{"anotherRunningProgramsFile", InTheWayCase::AnotherRunningProgramsFile, false},
                      InTheWayCase{"aProgramThatRanBesideThisOne", InTheWayCase::AProgramThatRanBesideThisOne,
                                   false},
                      InTheWayCase{"aProgramThatEndedBeforeThisOneBegan",
                                   InTheWayCase::AProgramThatEndedBeforeThisOneBegan, true},
                      InTheWayCase{"thisRunsFileRenumbered", InTheWayCase::ThisRunsFileRenumbered, false},
                      InTheWayCase{"earlierRunsFileRenumbered", InTheWayCase::EarlierRunsFileRenumbered, true},
                      InTheWayCase{"anotherRunningProgramsFileRenumbered",
                                   InTheWayCase::AnotherRunningProgramsFileRenumbered, false},
                      InTheWayCase{"aProgramThatRanBesideThisOneRenumbered",
                                   InTheWayCase::AProgramThatRanBesideThisOneRenumbered, false},
                      InTheWayCase{"aProgramThatEndedBeforeThisOneBeganRenumbered",
                                   InTheWayCase::AProgramThatEndedBeforeThisOneBeganRenumbered, true},
                      InTheWayCase{"thisRunsFileUnderAnotherSpelling",
                                   InTheWayCase::ThisRunsFileUnderAnotherSpelling, false},
                      InTheWayCase{"anotherRunningProgramsFileUnderAnotherSpelling",
                                   InTheWayCase::AnotherRunningProgramsFileUnderAnotherSpelling, false},
                      InTheWayCase{"unknownWithoutTheLists", InTheWayCase::UnknownWithoutTheLists, false},
                      InTheWayCase{"earlierRunWithoutTheLists", InTheWayCase::EarlierRunWithoutTheLists, true}),
    [](const ::testing::TestParamInfo<InTheWayCase> &info) { return std::string(info.param.label); });

// A folder whose entries cannot be looked at gives the name to the claim,
// which says why, instead of counting on for ever.
TEST(FreeNames, ALookThatFailsEndsTheSearch)
{
    QTemporaryDir dir;
    writeFile(dir.filePath("not a folder"), "x");
    const UsableName usable = freeNameIn(dir.filePath("not a folder"), "a.pdf", NameRule{});
    EXPECT_EQ(usable.name, "a.pdf");
    EXPECT_FALSE(usable.replaceable);
    const UsableName later = freeNameIn(dir.filePath("not a folder"), "a.pdf", {}, 7);
    EXPECT_EQ(later.name, "a (7).pdf");
}

TEST(FreeNames, LinksAreTakenAndCountersFitTheLimit)
{
    QTemporaryDir dir;
    ASSERT_TRUE(QFile::link(dir.filePath("nowhere"), dir.filePath("a.pdf")));
    EXPECT_EQ(freeNameIn(dir.path(), "a.pdf", NameRule{}).name, "a (2).pdf");
    // A name at the limit: the stem gives way to the counter.
    const QString longName = QString(251, QLatin1Char('n')) + ".pdf";
    writeFile(dir.filePath(longName), "x");
    EXPECT_EQ(freeNameIn(dir.path(), longName, NameRule{}).name, QString(247, QLatin1Char('n')) + " (2).pdf");
    const QString longFolder = QString(255, QLatin1Char('f'));
    ASSERT_TRUE(QDir(dir.path()).mkdir(longFolder));
    EXPECT_EQ(freeNameIn(dir.path(), longFolder, NameRule{Placed::PiecesFolder, nullptr, std::nullopt, {}}).name, QString(251, QLatin1Char('f')) + " (2)");
    // No extension to keep: the counter goes at the end.
    writeFile(dir.filePath("Doc 1.5 report"), "x");
    EXPECT_EQ(freeNameIn(dir.path(), "Doc 1.5 report", NameRule{}).name, "Doc 1.5 report (2)");
}

// ---- the next free name --------------------------------------------------

// What holds a name in the folder before the search.
enum class Holder {
    File,
    ReadOnlyFile,
    Folder,
    DanglingLink,
    ThisRunsFile,
    EarlierRunsFile,
    EndedProgramsFile, // listed by a Quillet that ended before this one began
    EarlierRunsFileThatIsTheSource,
};

// What the search knows of the product's other processes.
enum class Lists { Available, Unavailable };

struct HeldName
{
    QString name;
    Holder holder;
};

struct FreeNameCase
{
    std::string label;
    std::vector<HeldName> held;
    QString wanted;
    long long from;
    QString name;     // the name found
    long long counter;
    bool replaces;    // it may replace the file there
    Lists lists = Lists::Available;
    QStringList numbers = {}; // what no counter may cut into
};

void PrintTo(const FreeNameCase &c, std::ostream *os)
{
    *os << c.label;
}

class FreeName : public ::testing::TestWithParam<FreeNameCase>
{
};

// The search looks at each name from `from` on, lowest first: a name held by
// anything that keeps its name is passed over, and only an earlier run's (or
// no Quillet's) writable file may be replaced.
TEST_P(FreeName, TakesTheLowestUsableCounterFromWhereItStarts)
{
    const FreeNameCase &c = GetParam();
    QTemporaryDir dir;
    QTemporaryDir lists;
    const auto listsFolder = [&] {
        return ::open(QFile::encodeName(lists.path()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    };
    // This process began long ago, or, beside a program that has ended
    // before, just now.
    std::timespec start{1, 0};
    for (const HeldName &held : c.held)
        if (held.holder == Holder::EndedProgramsFile) {
            ::clock_gettime(CLOCK_REALTIME_COARSE, &start);
            start.tv_sec += 10;
        }
    RunningWriters self = c.lists == Lists::Available ? RunningWriters(listsFolder(), start) : RunningWriters();
    ASSERT_EQ(self.available(), c.lists == Lists::Available);
    WrittenFiles written(self);
    written.startRun();
    std::vector<FileIdentity> earlier, thisRun;
    std::optional<FileIdentity> source;
    for (const HeldName &held : c.held) {
        const QString path = dir.filePath(held.name);
        switch (held.holder) {
        case Holder::File:
            writeFile(path, "held");
            break;
        case Holder::ThisRunsFile:
        case Holder::EarlierRunsFile:
            writeFile(path, "held");
            (held.holder == Holder::ThisRunsFile ? thisRun : earlier).push_back(lookAt(path).identity);
            break;
        case Holder::EarlierRunsFileThatIsTheSource:
            writeFile(path, "held");
            earlier.push_back(lookAt(path).identity);
            source = lookAt(path).identity;
            break;
        case Holder::EndedProgramsFile: {
            writeFile(path, "held");
            // It ended before this one began: an older output at the name
            // wanted, but not this session's.
            RunningWriters other(listsFolder(), std::timespec{1, 0});
            other.noteCommitted(lookAt(path).identity);
            other.end();
            break;
        }
        case Holder::ReadOnlyFile:
            writeFile(path, "held");
            ASSERT_TRUE(QFile::setPermissions(path, QFile::ReadOwner));
            break;
        case Holder::Folder:
            ASSERT_TRUE(QDir(dir.path()).mkdir(held.name));
            break;
        case Holder::DanglingLink:
            ASSERT_TRUE(QFile::link(dir.filePath("nowhere"), path));
            break;
        }
    }
    // The earlier run's files are noted, then a new run begins.
    for (const FileIdentity &identity : earlier)
        written.noteWritten(identity);
    written.startRun();
    for (const FileIdentity &identity : thisRun)
        written.noteWritten(identity);

    const QStringList before = entries(dir.path());
    const UsableName usable = freeNameIn(dir.path(), c.wanted, NameRule{Placed::Output, &written, source, c.numbers}, c.from);
    EXPECT_EQ(usable.name, c.name);
    EXPECT_EQ(usable.counter, c.counter);
    if (usable.name == c.name && fileNameBytes(c.name) > kFileNameMaxBytes)
        EXPECT_FALSE(c.numbers.isEmpty()) << "past the limit only to keep a number whole";
    else
        EXPECT_LE(fileNameBytes(usable.name), kFileNameMaxBytes);
    if (c.replaces)
        EXPECT_EQ(usable.replaceable, lookAt(dir.filePath(usable.name)).identity) << "that very file";
    else
        EXPECT_FALSE(usable.replaceable);
    // A search only looks.
    EXPECT_EQ(entries(dir.path()), before);
}

// A stem of 251 bytes: with ".pdf" the name is at the file-name limit.
QString limitStem(const QString &unit = QStringLiteral("n"), int count = 251)
{
    return unit.repeated(count);
}

std::vector<FreeNameCase> freeNameCases()
{
    const QString atLimit = limitStem() + ".pdf";
    // Two-byte characters and one of one byte: cutting at a byte count
    // would split a character.
    const QString wide = limitStem(QStringLiteral("\u00e9"), 125) + "a";
    return {
        {"freeWantedName", {}, "out.pdf", 1, "out.pdf", 1, false},
        {"lowestFreeCounterNotAfterTheHighest",
         {{"out.pdf", Holder::ThisRunsFile}, {"out (2).pdf", Holder::ThisRunsFile},
          {"out (4).pdf", Holder::ThisRunsFile}},
         "out.pdf", 1, "out (3).pdf", 3, false},
        {"folderIsTaken", {{"out.pdf", Holder::ThisRunsFile}, {"out (2).pdf", Holder::Folder}}, "out.pdf", 1,
         "out (3).pdf", 3, false},
        {"danglingLinkIsTaken",
         {{"out.pdf", Holder::DanglingLink}, {"out (2).pdf", Holder::DanglingLink}}, "out.pdf", 1,
         "out (3).pdf", 3, false},
        {"readOnlyFileIsTaken", {{"out.pdf", Holder::ThisRunsFile}, {"out (2).pdf", Holder::ReadOnlyFile}},
         "out.pdf", 1, "out (3).pdf", 3, false},
        {"thisRunsFileIsTaken", {{"out.pdf", Holder::ThisRunsFile}, {"out (2).pdf", Holder::ThisRunsFile}},
         "out.pdf", 1, "out (3).pdf", 3, false},
        {"earlierRunsFileAtACounterIsReplaced",
         {{"out.pdf", Holder::ThisRunsFile}, {"out (2).pdf", Holder::EarlierRunsFile}}, "out.pdf", 1,
         "out (2).pdf", 2, true},
        {"earlierRunsFileAtACounterIsReplacedWithoutTheLists",
         {{"out.pdf", Holder::ThisRunsFile}, {"out (2).pdf", Holder::EarlierRunsFile}}, "out.pdf", 1,
         "out (2).pdf", 2, true, Lists::Unavailable},
        // Only this program gives " (k)" names: a file there that this
        // session did not write is the user's, whether or not the other
        // programs can be asked, and whatever their lists say.
        {"noQuilletsFileAtACounterKeepsItsName", {{"out.pdf", Holder::Folder}, {"out (2).pdf", Holder::File}},
         "out.pdf", 1, "out (3).pdf", 3, false},
        {"noQuilletsFileAtACounterKeepsItsNameWithoutTheLists",
         {{"out.pdf", Holder::Folder}, {"out (2).pdf", Holder::File}}, "out.pdf", 1, "out (3).pdf", 3, false,
         Lists::Unavailable},
        {"anEndedProgramsFileAtACounterKeepsItsName",
         {{"out.pdf", Holder::Folder}, {"out (2).pdf", Holder::EndedProgramsFile}}, "out.pdf", 1,
         "out (3).pdf", 3, false},
        {"anEndedProgramsFileAtTheWantedNameIsReplaced", {{"out.pdf", Holder::EndedProgramsFile}}, "out.pdf", 1,
         "out.pdf", 1, true},
        {"unknownFileFromWhereTheSearchGoesOnKeepsItsName", {{"out (5).pdf", Holder::File}}, "out.pdf", 5,
         "out (6).pdf", 6, false},
        // The name wanted keeps today's rule: an older file is replaced.
        {"noQuilletsFileAtTheWantedNameIsReplaced", {{"out.pdf", Holder::File}}, "out.pdf", 1, "out.pdf", 1,
         true},
        {"noQuilletsFileAtTheWantedNameIsReplacedWithoutTheLists", {{"out.pdf", Holder::File}}, "out.pdf", 1,
         "out (2).pdf", 2, false, Lists::Unavailable},
        // The source, even where an earlier run wrote it, is never replaced.
        {"theSourceAtACounterKeepsItsName",
         {{"out.pdf", Holder::ThisRunsFile}, {"out (2).pdf", Holder::EarlierRunsFileThatIsTheSource}}, "out.pdf",
         1, "out (3).pdf", 3, false},
        {"theSourceAtTheWantedNameKeepsItsName", {{"out.pdf", Holder::EarlierRunsFileThatIsTheSource}},
         "out.pdf", 1, "out (2).pdf", 2, false},
        // A search that goes on: the wanted name and the counters before
        // `from` are not looked at, the one at `from` is, afresh.
        {"fromSkipsTheNamesBefore", {{"out.pdf", Holder::ThisRunsFile}}, "out.pdf", 5, "out (5).pdf", 5, false},
        {"fromLooksAtItsOwnNameAfresh", {{"out (5).pdf", Holder::ThisRunsFile}}, "out.pdf", 5, "out (6).pdf", 6,
         false},
        {"fromOneLooksAtTheWantedName", {{"out.pdf", Holder::Folder}}, "out.pdf", 1, "out (2).pdf", 2, false},
        // At the file-name limit the stem gives way; the counter and the
        // extension stay whole.
        {"stemAtTheLimitKeepsItsCounter", {{atLimit, Holder::ThisRunsFile}}, atLimit, 1,
         limitStem("n", 247) + " (2).pdf", 2, false},
        {"longerCounterShortensTheStemFurther",
         {{limitStem("n", 247) + " (9).pdf", Holder::DanglingLink}}, atLimit, 9,
         limitStem("n", 246) + " (10).pdf", 10, false},
        {"stemAtTheLimitPassesATakenCounter",
         {{atLimit, Holder::ThisRunsFile}, {limitStem("n", 247) + " (2).pdf", Holder::Folder}}, atLimit, 1,
         limitStem("n", 247) + " (3).pdf", 3, false},
        // A counter never cuts into the name's number: what else is at
        // the end gives way, and where only the number could, the name is
        // given whole, past the limit, for its claim to fail.
        {"theCounterCutsTheBaseNotTheNumber",
         {{QString(200, QLatin1Char('7')) + " - " + QString(48, QLatin1Char('x')) + ".pdf", Holder::ThisRunsFile}},
         QString(200, QLatin1Char('7')) + " - " + QString(48, QLatin1Char('x')) + ".pdf", 1,
         QString(200, QLatin1Char('7')) + " - " + QString(44, QLatin1Char('x')) + " (2).pdf", 2, false,
         Lists::Available, {QString(200, QLatin1Char('7'))}},
        {"theCounterNeverCutsTheNumber", {{QString(251, QLatin1Char('7')) + ".pdf", Holder::ThisRunsFile}},
         QString(251, QLatin1Char('7')) + ".pdf", 1, QString(251, QLatin1Char('7')) + " (2).pdf", 2, false,
         Lists::Available, {QString(251, QLatin1Char('7'))}},
        {"wideCharactersAreNotSplit", {{wide + ".pdf", Holder::ThisRunsFile}}, wide + ".pdf", 1,
         limitStem(QStringLiteral("\u00e9"), 123) + " (2).pdf", 2, false},
    };
}

INSTANTIATE_TEST_SUITE_P(Table, FreeName, ::testing::ValuesIn(freeNameCases()),
                         [](const ::testing::TestParamInfo<FreeNameCase> &info) { return info.param.label; });

// A run of many files of one name: each output's search goes on where the
// run's last search for that name ended, so a file's search looks at a
// bounded number of names however many came before it, and every name is
// its own. A new run searches from the lowest counter again.
class LongRun : public OutputFile, public ::testing::WithParamInterface<int>
{
};

TEST_P(LongRun, NamesStayUniqueAndEachSearchLooksAtFewNames)
{
    const int stemLength = GetParam();
    constexpr int kFiles = 300;
    naming.name_template = limitStem("n", stemLength);
    const QString wanted = naming.name_template + ".pdf";
    // The wanted name keeps its holder: every output takes a counter.
    ASSERT_TRUE(QFile::link(m_root.filePath("nowhere"), dest() + '/' + wanted));
    RunningWriters self;
    WrittenFiles written(self);
    written.startRun();
    const QString src = source("contract.pdf");
    const QString key = dest() + '/' + wanted;

    QStringList names;
    const auto stampOne = [&](long long *from) -> std::optional<quillet::OutputFile> {
        *from = written.searchFrom(key);
        std::optional<quillet::OutputFile> output = create_outputfile(src, "1", naming, platform, &written);
        if (!output)
            return output;
        // Written as the stamping run writes it: noted, then under its name.
        writeFile(output->file, "stamped");
        written.noteWritten(lookAt(output->file).identity);
        names.append(output->name);
        return output;
    };
    for (int i = 0; i < kFiles; ++i) {
        long long from = 0;
        const std::optional<quillet::OutputFile> output = stampOne(&from);
        ASSERT_TRUE(output) << i;
        EXPECT_EQ(output->wantedName, wanted);
        EXPECT_FALSE(output->replaceable) << output->name.toStdString();
        EXPECT_LE(fileNameBytes(output->name), kFileNameMaxBytes);
        EXPECT_TRUE(output->name.startsWith(naming.name_template.left(stemLength - 6)));
        // The names looked at are those from where the last search ended
        // up to the one taken: the last taken, and the next.
        EXPECT_GE(output->counter, from);
        EXPECT_LE(output->counter - from, 1) << "file " << i << " looked at " << output->counter - from + 1
                                             << " counters";
        EXPECT_EQ(output->counter, i + 2);
        if (i == kFiles / 2) {
            // A name the run took early comes free again: the search
            // does not go back to it.
            ASSERT_TRUE(QFile::remove(dest() + '/' + names[1]));
        }
    }
    QStringList distinct = names;
    distinct.removeDuplicates();
    EXPECT_EQ(distinct.size(), kFiles);
    // (The listing leaves out the dangling link.)
    EXPECT_EQ(entries(dest()).size(), kFiles - 1) << "every output under its own name, less the one removed";

    // The next run: the lowest counter holds an earlier run's file, which
    // is replaced.
    written.startRun();
    long long from = 0;
    names.clear();
    const std::optional<quillet::OutputFile> output = stampOne(&from);
    ASSERT_TRUE(output);
    EXPECT_EQ(from, 2);
    EXPECT_EQ(output->counter, 2);
    EXPECT_TRUE(output->replaceable);
}

// A short name, and one at the file-name limit (251 + ".pdf").
INSTANTIATE_TEST_SUITE_P(Names, LongRun, ::testing::Values(3, 251));

// Another running program holds "Doc.pdf" to "Doc (N).pdf": the first
// file of this one looks at every one of those names, and reads the other
// program's list once for it, not once per name.
TEST_F(OutputFile, AnotherProgramsManyNamesAreReadOnceForTheFirstFile)
{
    constexpr int kNames = 2000;
    QTemporaryDir lists;
    ASSERT_TRUE(lists.isValid());
    const auto openLists = [&lists] {
        return ::open(QFile::encodeName(lists.path()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    };
    RunningWriters other(openLists(), std::timespec{1, 0});
    ASSERT_TRUE(other.available());
    for (int k = 1; k <= kNames; ++k) {
        const QString name = k == 1 ? QStringLiteral("Doc.pdf") : QStringLiteral("Doc (%1).pdf").arg(k);
        const int fd = ::open(QFile::encodeName(dest() + '/' + name).constData(),
                              O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        const std::optional<FileIdentity> identity = identityOfOpenFile(fd);
        ::close(fd);
        ASSERT_TRUE(identity);
        other.noteCommitted(*identity);
    }
    std::timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    RunningWriters mine(openLists(), now);
    ASSERT_TRUE(mine.available());
    RunningWriters::ReadCounts counts;
    mine.countReadsIn(&counts);
    WrittenFiles session(mine);
    session.startRun();

    naming.name_template = QStringLiteral("Doc");
    const std::optional<quillet::OutputFile> out =
        create_outputfile(source("x.pdf"), QStringLiteral("12"), naming, platform, &session);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->name, QStringLiteral("Doc (%1).pdf").arg(kNames + 1));
    EXPECT_EQ(counts.bytesRead, 32LL * kNames) << "each record of the other list read once";
    EXPECT_LE(counts.listReads, 20) << "some blocks, not a read per name";
    // The look at the wanted name, and the search that follows it.
    EXPECT_LE(counts.folderListings, 2);
    mine.countReadsIn(nullptr);
}

TEST(OutputNamingFromSettings, ReadsTheSettingsAndTheWindow)
{
    StampSettings settings;
    settings.name_template = "P #x";
    settings.fl_add = false;
    settings.dest_folder = "/d";
    const OutputNaming naming = outputNaming(settings, true, true, 5);
    EXPECT_EQ(naming.name_template, "P #x");
    EXPECT_FALSE(naming.fl_add);
    EXPECT_EQ(naming.dest_folder, "/d");
    EXPECT_TRUE(naming.fl_list_of_files);
    EXPECT_TRUE(naming.fl_delete_FXC);
    EXPECT_EQ(naming.nb_cara_todel, 5);
}

} // namespace
