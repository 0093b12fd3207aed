// The stamping run and its finishing over real PDFs, with a fake main
// window: which pages carry which number, pieces, range names, the next
// number, the result text and the list line, and the failures that must
// leave nothing behind.

#include "core/name_lock.h"
#include "core/running_writers.h"
#include "core/stamp_settings.h"
#include "engine/document_number.h"
#include "engine/destination.h"
#include "engine/finishing.h"
#include "engine/run_pdf.h"
#include "engine/stamping_run.h"
#include "engine/output_names.h"
#include "support/pdf_inspect.h"
#include "support/test_pdfs.h"
#include "support/file_bytes.h"
#include "support/file_size_limit.h"
#include "support/read_only_folder.h"
#include "support/scripted_platform.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>
#include <ctime>
#include <unistd.h>
#include <sys/resource.h>
#include <sys/stat.h>

using namespace quillet;
using quillet::test::ScriptedPlatform;

namespace {

// The main window as the run sees it: the fields it reads, and the run's
// result shown as the window shows it.
struct FakeWindow
{
    FakeWindow()
    {
        data[0] = QStringLiteral("12");
        data[1] = QStringLiteral("Line one");
        for (auto &s : sizes)
            s = QStringLiteral("12");
    }

    // The window's fields and the program values as a run reads them.
    StampRunInput input() const
    {
        StampRunInput in;
        in.settings = programValues().StampSettings;
        in.form = NumberForm{programValues().fl_sub_number, programValues().sep_sub_number};
        in.number = data[0];
        in.pageListChecked = pageList;
        in.pageList = pages;
        in.allPagesChecked = allPages;
        in.incrementChecked = increment;
        in.pattern = programValues().StampSettings.name_template;
        in.h_tampon = h;
        in.idx_line_max = 1;
        in.data = data;
        in.sizes = sizes;
        in.fl_zero = zero;
        return in;
    }

    // The number field and its change handler.
    void setNumberText(const QString &t)
    {
        data[0] = t;
        const NumberForm form = numberFormOf(t);
        programValues().fl_sub_number = form.fl_sub_number;
        programValues().sep_sub_number = form.sep_sub_number;
    }

    void show(const StampRunResult &r)
    {
        zero = r.fl_zero;
        if (r.fl_split_pieces)
            programValues().fl_split_pieces = *r.fl_split_pieces;
        if (r.outcome != StampRunResult::Outcome::Stamped)
            return;
        if (r.nextNumber)
            setNumberText(*r.nextNumber);
        result = r.resultText;
        ++repaints;
        programValues().list_of_pieces += r.listLine;
        listShown = programValues().list_of_pieces;
    }

    StampFieldTexts data;
    StampFieldTexts sizes;
    bool pageList = false;
    QString pages = QStringLiteral("1");
    bool allPages = false;
    bool increment = false;
    QString result = QStringLiteral("instructions");
    int repaints = 0;
    QString listShown;
    double h = 40.5;
    int focused = -1;
    int folderRequests = 0;
    bool zero = false;
};

class StampingRunTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        resetProgramValues();
        ASSERT_TRUE(src.isValid());
        ASSERT_TRUE(dest.isValid());
        StampSettings &s = settings();
        s.dest_folder = dest.path();
        s.sep_name = QStringLiteral(" - ");
        s.name_template = QStringLiteral("#x - #f");
        s.fl_add = false;
        s.fl_display_stampedPDF = false;
        setNumber(QStringLiteral("12"));
        calls.chooseFolder = [this] {
            ++host.folderRequests;
            return programValues().StampSettings.dest_folder;
        };
        calls.focusSizeField = [this](int index) { host.focused = index; };
        calls.showPageList = [this](const QString &expanded) { host.pages = expanded; };
    }
    void TearDown() override
    {
        scripted.verify();
        resetProgramValues();
    }

    StampSettings &settings() { return programValues().StampSettings; }

    // Every page numbered one by one and the file named after the range
    // ("12 to 15 - x.pdf"), in the settings and the window's boxes alike.
    void nameAfterTheRange()
    {
        settings().fl_add = true;
        settings().fl_all_pages = true;
        settings().fl_increment = true;
        host.allPages = true;
        host.increment = true;
    }

    void setNumber(const QString &n) { host.setNumberText(n); }

    // Pages 1 and 3 stamped and cut into pieces; the pieces folder vanishes
    // before the first piece is written, so the piece cannot be written.
    void cutIntoPiecesThatCannotBeWritten()
    {
        host.pageList = true;
        host.pages = QStringLiteral("1-3#d");
        calls.beforePieceWrite = [this](const QString &) {
            for (const QString &d : QDir(dest.path()).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
                QDir(dest.filePath(d)).removeRecursively();
        };
    }

    // A source of `pages` pages, each saying "Page N".
    QString source(int pages, const QString &name = QStringLiteral("x.pdf"))
    {
        const QString path = src.filePath(name);
        EXPECT_TRUE(test::makeNumberedPdf(path, pages));
        return path;
    }

    // One file, a run of its own.
    StampRunResult run(const QString &path)
    {
        session.startRun();
        return runInRun(path);
    }
    // One file of the drop or list run started last.
    StampRunResult runInRun(const QString &path)
    {
        const StampRunResult r = do_Number_pdf_file(path, host.input(), calls, scripted, session);
        host.show(r);
        return r;
    }

    // The entries of the destination, folders with their files.
    QStringList destEntries() const
    {
        QStringList out;
        for (const QFileInfo &i : QDir(dest.path()).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name)) {
            out.append(i.fileName());
            if (i.isDir())
                for (const QString &f : QDir(i.filePath()).entryList(QDir::Files, QDir::Name))
                    out.append(i.fileName() + QStringLiteral("/") + f);
        }
        return out;
    }

    // The number printed on each page of a stamped file ("" where none).
    static QStringList pageNumbers(const QString &pdf, int pages)
    {
        QStringList numbers;
        for (int p = 1; p <= pages; ++p) {
            const QString text = test::pdfText(pdf, p);
            // The number is the line just above the stamp's first line.
            const QStringList lines = text.split(QLatin1Char('\n'));
            QString number;
            for (qsizetype i = 1; i < lines.size() && number.isEmpty(); ++i)
                if (lines[i].trimmed() == QStringLiteral("Line one"))
                    number = lines[i - 1].trimmed();
            numbers.append(number);
        }
        return numbers;
    }

    QTemporaryDir src;
    QTemporaryDir dest;
    ScriptedPlatform scripted;
    FakeWindow host;
    StampRunCalls calls;
    // The session's record of what its runs wrote.
    WrittenFiles session{processWriters()};
};

} // namespace

TEST_F(StampingRunTest, FirstPageOnlyCarriesTheNumberAndTheNextNumberFollows)
{
    const QString in = source(3);
    const StampRunResult r = run(in);
    ASSERT_EQ(r.outcome, StampRunResult::Outcome::Stamped);
    ASSERT_EQ(r.written, QStringList{dest.filePath(QStringLiteral("x.pdf"))});
    EXPECT_EQ(pageNumbers(r.written[0], 3), (QStringList{"12", "", ""}));
    EXPECT_TRUE(test::qpdfCheck(r.written[0]));
    EXPECT_EQ(host.data[0], QStringLiteral("13"));
    EXPECT_EQ(host.result, QStringLiteral("Pdf file(s) created : \nx.pdf"));
    EXPECT_EQ(host.repaints, 1);
    // The pattern holds "#f": the list line is the name alone.
    EXPECT_EQ(programValues().list_of_pieces, QStringLiteral("x\n"));
    EXPECT_EQ(host.listShown, programValues().list_of_pieces);
}

TEST_F(StampingRunTest, PageListWithSplitMarkerStampsListedPagesAndCutsPieces)
{
    // "1-3-5#d" on 6 pages from 12: pieces of pages 1-2, 3-4 and 5-6.
    settings().fl_display_stampedPDF = true;
    host.pageList = true;
    host.pages = QStringLiteral("1-3-5#d");
    const QString in = source(6);
    const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
    const StampRunResult r = run(in);
    ASSERT_EQ(r.outcome, StampRunResult::Outcome::Stamped);
    EXPECT_EQ(host.pages, QStringLiteral("1-3-5"));
    EXPECT_TRUE(programValues().fl_split_pieces);
    const QString whole = dest.filePath(QStringLiteral("x.pdf"));
    EXPECT_EQ(pageNumbers(whole, 6), (QStringList{"12", "", "13", "", "14", ""}));

    const QStringList folders = QDir(dest.path()).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    ASSERT_EQ(folders.size(), 1);
    EXPECT_TRUE(folders[0].startsWith(QStringLiteral("Pieces 12-13-14_"))) << folders[0].toStdString();
    const QString folder = dest.filePath(folders[0]);
    const QStringList pieces{QStringLiteral("Piece 12.pdf"), QStringLiteral("Piece 13.pdf"),
                             QStringLiteral("Piece 14.pdf")};
    for (int k = 0; k < 3; ++k) {
        const QString piece = QDir(folder).filePath(pieces[k]);
        ASSERT_EQ(test::pdfPageCount(piece), 2) << pieces[k].toStdString();
        EXPECT_TRUE(test::pdfText(piece, 1).contains(QStringLiteral("Page %1").arg(2 * k + 1)));
        EXPECT_TRUE(test::pdfText(piece, 2).contains(QStringLiteral("Page %1").arg(2 * k + 2)));
    }
    // The pieces are opened, the whole file is not.
    QStringList opened;
    for (const QString &p : pieces)
        opened.append(QDir(folder).filePath(p));
    EXPECT_EQ(scripted.openedWithDefaultApp, opened);
    EXPECT_EQ(r.written, QStringList{whole} + opened);
    EXPECT_EQ(host.data[0], QStringLiteral("15"));
    // The folder's date parts are the stamped file's, without leading zeros.
    const QStringList parts = folders[0].section(QLatin1Char('_'), 1).split(QLatin1Char('-'));
    ASSERT_EQ(parts.size(), 6);
    const QDateTime stamp(QDate(parts[0].toInt(), parts[1].toInt(), parts[2].toInt()),
                          QTime(parts[3].toInt(), parts[4].toInt(), parts[5].toInt()));
    EXPECT_GE(stamp, before);
    for (const QString &p : parts)
        EXPECT_FALSE(p.size() > 1 && p.startsWith(QLatin1Char('0')));
}

TEST_F(StampingRunTest, SplitOfFiveWithTwoListedPagesAndAPageListOfOne)
{
    // "1-3#d" on 5 pages: 12 and 13; the field then reads "1-3".
    host.pageList = true;
    host.pages = QStringLiteral("1-3#d");
    ASSERT_EQ(run(source(5)).outcome, StampRunResult::Outcome::Stamped);
    EXPECT_EQ(host.pages, QStringLiteral("1-3"));
    EXPECT_EQ(pageNumbers(dest.filePath(QStringLiteral("x.pdf")), 5),
              (QStringList{"12", "", "13", "", ""}));
    const QStringList folders = QDir(dest.path()).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    ASSERT_EQ(folders.size(), 1);
    const QDir folder(dest.filePath(folders[0]));
    EXPECT_EQ(test::pdfPageCount(folder.filePath(QStringLiteral("Piece 13.pdf"))), 3);

    // "2#d": one page only; no folder, no pieces, nothing opened.
    QTemporaryDir other;
    settings().dest_folder = other.path();
    settings().fl_display_stampedPDF = true;
    host.pages = QStringLiteral("2#d");
    setNumber(QStringLiteral("20"));
    ASSERT_EQ(run(source(5, QStringLiteral("y.pdf"))).outcome, StampRunResult::Outcome::Stamped);
    EXPECT_EQ(QDir(other.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("y.pdf")});
    EXPECT_TRUE(scripted.openedWithDefaultApp.isEmpty());
    EXPECT_EQ(host.data[0], QStringLiteral("21"));
}

TEST_F(StampingRunTest, RangeNameForEveryPageNumberedOneByOne)
{
    // "12 - x.pdf" becomes "12 to 15 - x.pdf"; the next number is 16.
    nameAfterTheRange();
    settings().fl_display_stampedPDF = true;
    const StampRunResult r = run(source(4));
    ASSERT_EQ(r.outcome, StampRunResult::Outcome::Stamped);
    const QString renamed = dest.filePath(QStringLiteral("12 to 15 - x.pdf"));
    EXPECT_EQ(r.written, QStringList{renamed});
    EXPECT_EQ(destEntries(), QStringList{QStringLiteral("12 to 15 - x.pdf")});
    EXPECT_EQ(pageNumbers(renamed, 4), (QStringList{"12", "13", "14", "15"}));
    EXPECT_EQ(host.data[0], QStringLiteral("16"));
    EXPECT_EQ(scripted.openedWithDefaultApp, QStringList{renamed});
    EXPECT_EQ(host.result, QStringLiteral("Pdf file(s) created : \n12 to 15 - x.pdf"));

    // Only the first page: no rename; the next number is 13.
    QTemporaryDir other;
    settings().dest_folder = other.path();
    settings().fl_all_pages = false;
    host.allPages = false;
    host.increment = false;
    setNumber(QStringLiteral("12"));
    ASSERT_EQ(run(source(4, QStringLiteral("z.pdf"))).outcome, StampRunResult::Outcome::Stamped);
    EXPECT_TRUE(QFileInfo::exists(QDir(other.path()).filePath(QStringLiteral("12 - z.pdf"))));
    EXPECT_EQ(host.data[0], QStringLiteral("13"));
}

// The range name is taken between the moment it is found free and the
// rename (another program): the file that took it stays whole, the stamped
// file takes the next free name and says so. The same on file systems
// without the exclusive rename: a hard link claims the name as well, and
// where there are none either, the rename is plain but only onto a name seen
// free.
class RangeNameTaken : public StampingRunTest, public ::testing::WithParamInterface<FileSystemWays>
{
};

TEST_P(RangeNameTaken, JustBeforeTheRenameIsLeftAlone)
{
    nameAfterTheRange();
    QStringList targets;
    calls.ways = GetParam();
    calls.beforeRangeRename = [&](const QString &target) {
        targets.append(target);
        if (targets.size() == 1) {
            QFile theirs(target);
            ASSERT_TRUE(theirs.open(QIODevice::WriteOnly));
            theirs.write("another program's");
        }
    };
    const StampRunResult r = run(source(2));
    calls.beforeRangeRename = nullptr;
    ASSERT_EQ(r.outcome, StampRunResult::Outcome::Stamped);
    const QString wanted = dest.filePath(QStringLiteral("12 to 13 - x.pdf"));
    const QString used = dest.filePath(QStringLiteral("12 to 13 - x (2).pdf"));
    EXPECT_EQ(targets, (QStringList{wanted, used}));
    EXPECT_EQ(test::fileBytes(wanted), QByteArray("another program's"));
    EXPECT_EQ(r.written, QStringList{used});
    EXPECT_EQ(pageNumbers(used, 2), (QStringList{"12", "13"}));
    EXPECT_EQ(destEntries(), (QStringList{QStringLiteral("12 to 13 - x (2).pdf"),
                                          QStringLiteral("12 to 13 - x.pdf")}));
    EXPECT_TRUE(host.result.contains(
        takenNote(QStringLiteral("12 to 13 - x.pdf"), QStringLiteral("12 to 13 - x (2).pdf"))))
        << host.result.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Ways, RangeNameTaken,
                         ::testing::Values(FileSystemWays{}, FileSystemWays{false, true, true},
                                           FileSystemWays{false, true, false}),
                         [](const ::testing::TestParamInfo<FileSystemWays> &info) {
                             return std::string(info.param.exclusiveRename ? "everyWay"
                                                : info.param.hardLinks     ? "hardLinksOnly"
                                                                           : "neitherWay");
                         });

// Every range name is taken just before its claim (another program), until
// the run gives up: the stamped file goes back to its first name and stays,
// or, when that was taken meanwhile too, stays under its hidden name; the
// message says where. The files that took the names are left alone.
class RangeNameNeverFree : public StampingRunTest, public ::testing::WithParamInterface<bool>
{
};

TEST_P(RangeNameNeverFree, TheStampedFileIsKeptWhereTheMessageSays)
{
    const bool firstNameTaken = GetParam();
    nameAfterTheRange();
    const QString first = dest.filePath(QStringLiteral("12 - x.pdf"));
    const auto theirs = [](const QString &path) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("another program's");
    };
    QStringList targets;
    calls.beforeRangeRename = [&](const QString &target) {
        targets.append(target);
        theirs(target);
        if (firstNameTaken && !QFileInfo::exists(first))
            theirs(first);
    };
    scripted.expectMessage(QStringLiteral("The stamped file could not be renamed to: "));
    const StampRunResult r = run(source(2));
    calls.beforeRangeRename = nullptr;

    EXPECT_EQ(r.outcome, StampRunResult::Outcome::Failed);
    EXPECT_TRUE(r.written.isEmpty());
    ASSERT_GT(targets.size(), 1);
    for (const QString &target : targets)
        EXPECT_EQ(test::fileBytes(target), QByteArray("another program's")) << target.toStdString();
    ASSERT_FALSE(scripted.shownTexts.isEmpty());
    const QString message = scripted.shownTexts.back();
    EXPECT_TRUE(message.startsWith(QStringLiteral("The stamped file could not be renamed to: ") + targets.back()))
        << message.toStdString();
    QString kept = first;
    if (firstNameTaken) {
        EXPECT_EQ(test::fileBytes(first), QByteArray("another program's"));
        const QString hiddenHow = QStringLiteral("\nThe stamped file was kept under a hidden name, its first name "
                                                 "being taken: ");
        ASSERT_TRUE(message.contains(hiddenHow)) << message.toStdString();
        kept = message.mid(message.indexOf(hiddenHow) + hiddenHow.size());
        EXPECT_TRUE(QFileInfo(kept).fileName().startsWith(QStringLiteral(".12 - x.pdf."))) << kept.toStdString();
    } else {
        EXPECT_TRUE(message.endsWith(QStringLiteral("\nThe stamped file was kept under its first name: ") + first))
            << message.toStdString();
    }
    EXPECT_EQ(pageNumbers(kept, 2), (QStringList{"12", "13"}));
    EXPECT_EQ(destEntries().size(), targets.size() + (firstNameTaken ? 2 : 1));
    EXPECT_EQ(host.data[0], QStringLiteral("12"));
}

INSTANTIATE_TEST_SUITE_P(FirstName, RangeNameNeverFree, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &info) {
                             return std::string(info.param ? "takenMeanwhile" : "free");
                         });

// Another program acts on the stamped file's first name while the run
// gives it its range name. Only the run's own file is ever renamed: a file
// that took the first name before the move keeps it, and the run says its
// own is gone. The older file swapped out of the range name never shows
// under the first name, where another program would take it for an older
// output and replace it.
enum class RangeRace { BeforeTheCheck, BetweenTheCheckAndTheMove, AfterTheSwap };

struct RangeRaceCase
{
    const char *label;
    RangeRace when;
};

void PrintTo(const RangeRaceCase &c, std::ostream *os)
{
    *os << c.label;
}

class RangeRenameRace : public StampingRunTest, public ::testing::WithParamInterface<RangeRaceCase>
{
};

TEST_P(RangeRenameRace, OnlyTheRunsOwnFileIsRenamedAndEachOutcomeIsTold)
{
    const RangeRace when = GetParam().when;
    nameAfterTheRange();
    const QString first = dest.filePath(QStringLiteral("12 - x.pdf"));
    const QString range = dest.filePath(QStringLiteral("12 to 13 - x.pdf"));
    // The range name holds an older output, which the run replaces.
    {
        QFile older(range);
        ASSERT_TRUE(older.open(QIODevice::WriteOnly));
        older.write("an older output");
    }
    // Another program puts its file at the first name, in place of what is
    // there unless that is this run's (as another Quillet would).
    int acted = 0;
    const auto anotherProgram = [&] {
        const EntryLook there = lookAt(first);
        if (there.kind == EntryLook::Kind::File && session.find(there.identity) == WrittenFiles::Finding::ThisRunsFile
            && when == RangeRace::AfterTheSwap)
            return;
        if (when == RangeRace::AfterTheSwap && there.kind == EntryLook::Kind::Missing)
            return;
        ++acted;
        const QString staged = src.filePath(QStringLiteral("staged"));
        QFile f(staged);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("another program's");
        f.close();
        ASSERT_EQ(::rename(QFile::encodeName(staged).constData(), QFile::encodeName(first).constData()), 0);
    };
    switch (when) {
    case RangeRace::BeforeTheCheck:
        calls.afterWrite = anotherProgram;
        break;
    case RangeRace::BetweenTheCheckAndTheMove:
        calls.beforeRangeMove = [&](const QString &) { anotherProgram(); };
        break;
    case RangeRace::AfterTheSwap:
        calls.afterRangeSwap = [&](const QString &) { anotherProgram(); };
        break;
    }
    if (when != RangeRace::AfterTheSwap)
        scripted.expectMessage(QStringLiteral("removed or replaced by another program"));
    const StampRunResult r = run(source(2));
    calls.afterWrite = nullptr;
    calls.beforeRangeMove = nullptr;
    calls.afterRangeSwap = nullptr;
    if (when == RangeRace::AfterTheSwap) {
        // Nothing showed at the first name: the rename went through.
        EXPECT_EQ(acted, 0);
        EXPECT_EQ(r.outcome, StampRunResult::Outcome::Stamped);
        EXPECT_EQ(r.written, QStringList{range});
        EXPECT_EQ(pageNumbers(range, 2), (QStringList{"12", "13"}));
        EXPECT_EQ(destEntries(), QStringList{QFileInfo(range).fileName()});
    } else {
        EXPECT_EQ(acted, 1);
        EXPECT_EQ(r.outcome, StampRunResult::Outcome::Failed);
        EXPECT_EQ(test::fileBytes(first), QByteArray("another program's")) << "theirs keeps its name";
        EXPECT_EQ(test::fileBytes(range), QByteArray("an older output")) << "never given theirs";
        EXPECT_EQ(destEntries(), (QStringList{QFileInfo(first).fileName(), QFileInfo(range).fileName()}));
        EXPECT_EQ(host.data[0], QStringLiteral("12"));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, RangeRenameRace,
    ::testing::Values(RangeRaceCase{"beforeTheCheck", RangeRace::BeforeTheCheck},
                      RangeRaceCase{"betweenTheCheckAndTheMove", RangeRace::BetweenTheCheckAndTheMove},
                      RangeRaceCase{"afterTheSwap", RangeRace::AfterTheSwap}),
    [](const ::testing::TestParamInfo<RangeRaceCase> &info) { return std::string(info.param.label); });

// The first name is not the stamped file's to take (a link, or another
// running program's file, there before the look or put there just before
// the write): it gets " (2)", and so does its range name. That " (2)" is a
// counter the program picked, so the range name replaces only what this
// session wrote there in an earlier run; a file of the user's keeps its
// name, read-only or not, and the stamped file takes the next counter
// (" (3)", not " (2) (2)").
struct CountedRangeCase
{
    const char *label;
    enum FirstName { Link, AnotherProgramsFile, TakenAtTheWrite } first;
    enum RangeName { UsersFile, ReadOnlyFile, EarlierOutput } range;
};

void PrintTo(const CountedRangeCase &c, std::ostream *os)
{
    *os << c.label;
}

class CountedRangeName : public StampingRunTest, public ::testing::WithParamInterface<CountedRangeCase>
{
};

TEST_P(CountedRangeName, ReplacesOnlyAnEarlierOutput)
{
    const CountedRangeCase &c = GetParam();
    nameAfterTheRange();
    const QString first = dest.filePath(QStringLiteral("12 - x.pdf"));
    const QString counted = dest.filePath(QStringLiteral("12 to 13 - x (2).pdf"));
    const QString next = dest.filePath(QStringLiteral("12 to 13 - x (3).pdf"));
    RunningWriters other(RunningWriters::openFolderFromEnvironment(), std::timespec{1, 0});
    const auto anotherProgramsFile = [&] {
        QFile theirs(first);
        ASSERT_TRUE(theirs.open(QIODevice::WriteOnly));
        theirs.write("another program's");
        theirs.close();
        other.noteCommitted(lookAt(first).identity);
    };
    switch (c.first) {
    case CountedRangeCase::Link: {
        QFile target(src.filePath(QStringLiteral("elsewhere.pdf")));
        ASSERT_TRUE(target.open(QIODevice::WriteOnly));
        target.write("linked to");
        target.close();
        ASSERT_TRUE(QFile::link(target.fileName(), first));
        break;
    }
    case CountedRangeCase::AnotherProgramsFile:
        anotherProgramsFile();
        break;
    case CountedRangeCase::TakenAtTheWrite:
        calls.beforeWrite = [&] {
            if (!QFileInfo(first).isFile())
                anotherProgramsFile();
        };
        break;
    }
    const QString in = source(2);
    if (c.range == CountedRangeCase::EarlierOutput) {
        const StampRunResult earlier = run(in);
        ASSERT_EQ(earlier.outcome, StampRunResult::Outcome::Stamped);
        ASSERT_EQ(earlier.written, QStringList{counted});
    } else {
        QFile users(counted);
        ASSERT_TRUE(users.open(QIODevice::WriteOnly));
        users.write("the user's");
        users.close();
        if (c.range == CountedRangeCase::ReadOnlyFile) {
            ASSERT_TRUE(users.setPermissions(QFileDevice::ReadOwner));
        }
    }
    setNumber(QStringLiteral("12"));
    const StampRunResult r = run(in);
    calls.beforeWrite = nullptr;
    ASSERT_EQ(r.outcome, StampRunResult::Outcome::Stamped);

    if (c.first == CountedRangeCase::Link) {
        EXPECT_TRUE(QFileInfo(first).isSymLink());
        EXPECT_EQ(test::fileBytes(src.filePath(QStringLiteral("elsewhere.pdf"))), QByteArray("linked to"));
    } else {
        EXPECT_EQ(test::fileBytes(first), QByteArray("another program's"));
    }
    QStringList entries{QStringLiteral("12 - x.pdf"), QStringLiteral("12 to 13 - x (2).pdf")};
    if (c.range == CountedRangeCase::EarlierOutput) {
        EXPECT_EQ(r.written, QStringList{counted});
    } else {
        EXPECT_EQ(test::fileBytes(counted), QByteArray("the user's"));
        EXPECT_EQ(r.written, QStringList{next});
        EXPECT_TRUE(host.result.contains(takenNote(QFileInfo(counted).fileName(), QFileInfo(next).fileName())))
            << host.result.toStdString();
        entries.append(QFileInfo(next).fileName());
    }
    EXPECT_EQ(pageNumbers(r.written.value(0), 2), (QStringList{"12", "13"}));
    EXPECT_EQ(destEntries(), entries);
}

INSTANTIATE_TEST_SUITE_P(
    Table, CountedRangeName,
    ::testing::Values(
        CountedRangeCase{"linkThenUsersFile", CountedRangeCase::Link, CountedRangeCase::UsersFile},
        CountedRangeCase{"linkThenReadOnlyFile", CountedRangeCase::Link, CountedRangeCase::ReadOnlyFile},
        CountedRangeCase{"linkThenEarlierOutput", CountedRangeCase::Link, CountedRangeCase::EarlierOutput},
        CountedRangeCase{"anotherProgramsFileThenUsersFile", CountedRangeCase::AnotherProgramsFile,
                         CountedRangeCase::UsersFile},
        CountedRangeCase{"anotherProgramsFileThenReadOnlyFile", CountedRangeCase::AnotherProgramsFile,
                         CountedRangeCase::ReadOnlyFile},
        CountedRangeCase{"anotherProgramsFileThenEarlierOutput", CountedRangeCase::AnotherProgramsFile,
                         CountedRangeCase::EarlierOutput},
        CountedRangeCase{"takenAtTheWriteThenUsersFile", CountedRangeCase::TakenAtTheWrite,
                         CountedRangeCase::UsersFile},
        CountedRangeCase{"takenAtTheWriteThenReadOnlyFile", CountedRangeCase::TakenAtTheWrite,
                         CountedRangeCase::ReadOnlyFile}),
    [](const ::testing::TestParamInfo<CountedRangeCase> &info) { return std::string(info.param.label); });

// Without the separator in the name the range goes before the extension,
// and a counter of the program's stays where every counter sits: last.
TEST_F(StampingRunTest, ACountedRangeNameKeepsItsCounterLast)
{
    nameAfterTheRange();
    settings().name_template = QStringLiteral("#x_#f");
    const QString in = source(2);
    ASSERT_TRUE(QFile::link(in, dest.filePath(QStringLiteral("12_x.pdf"))));
    const StampRunResult r = run(in);
    ASSERT_EQ(r.outcome, StampRunResult::Outcome::Stamped);
    EXPECT_EQ(r.written, QStringList{dest.filePath(QStringLiteral("12_x to 13 (2).pdf"))});
    EXPECT_EQ(destEntries(), (QStringList{QStringLiteral("12_x to 13 (2).pdf"), QStringLiteral("12_x.pdf")}));
}

// A " (2)" in the source's own name is no counter of the program's: the
// range name that holds it is a name wanted, where an older file no running
// program holds is replaced, as at any name wanted.
TEST_F(StampingRunTest, ACounterInTheSourcesNameIsNoneOfTheProgramsCounters)
{
    nameAfterTheRange();
    const QString range = dest.filePath(QStringLiteral("12 to 13 - x (2).pdf"));
    QFile older(range);
    ASSERT_TRUE(older.open(QIODevice::WriteOnly));
    older.write("an older output");
    older.close();
    const StampRunResult r = run(source(2, QStringLiteral("x (2).pdf")));
    ASSERT_EQ(r.outcome, StampRunResult::Outcome::Stamped);
    EXPECT_EQ(r.written, QStringList{range});
    EXPECT_EQ(pageNumbers(range, 2), (QStringList{"12", "13"}));
    EXPECT_EQ(destEntries(), QStringList{QStringLiteral("12 to 13 - x (2).pdf")});
}

// Each search for a name looks at the other running programs as they are
// then: a program that started after the last search, and put its file at
// the name searched, keeps it. For the output's name (a second file, after
// a first whose search listed the others) and for the range name (within
// the run whose output's search listed them).
TEST_F(StampingRunTest, EachNameSearchSeesTheProgramsStartedSinceTheLast)
{
    settings().fl_add = true;
    settings().name_template = QStringLiteral("#f");
    std::optional<RunningWriters> other;
    const auto anotherProgramsFile = [&](const QString &path) {
        if (!other)
            other.emplace(RunningWriters::openFolderFromEnvironment(), std::timespec{1, 0});
        QFile theirs(path);
        ASSERT_TRUE(theirs.open(QIODevice::WriteOnly));
        theirs.write("another program's");
        theirs.close();
        other->noteCommitted(lookAt(path).identity);
    };
    const auto olderFile = [](const QString &path) {
        QFile older(path);
        ASSERT_TRUE(older.open(QIODevice::WriteOnly));
        older.write("an older output");
    };
    {
        SCOPED_TRACE("the output's name");
        // An older file at the first output's name: its search lists the
        // others (none) and replaces it.
        olderFile(dest.filePath(QStringLiteral("first.pdf")));
        session.startRun();
        ASSERT_EQ(runInRun(source(1, QStringLiteral("first.pdf"))).outcome, StampRunResult::Outcome::Stamped);
        anotherProgramsFile(dest.filePath(QStringLiteral("second.pdf")));
        const StampRunResult r = runInRun(source(1, QStringLiteral("second.pdf")));
        ASSERT_EQ(r.outcome, StampRunResult::Outcome::Stamped);
        EXPECT_EQ(r.written, QStringList{dest.filePath(QStringLiteral("second (2).pdf"))});
        EXPECT_EQ(test::fileBytes(dest.filePath(QStringLiteral("second.pdf"))), QByteArray("another program's"));
    }
    other.reset();
    {
        SCOPED_TRACE("the range name");
        QDir(dest.path()).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(dest.path()));
        nameAfterTheRange();
        settings().name_template = QStringLiteral("#x - #f");
        olderFile(dest.filePath(QStringLiteral("12 - x.pdf")));
        const QString range = dest.filePath(QStringLiteral("12 to 13 - x.pdf"));
        calls.afterWrite = [&] { anotherProgramsFile(range); };
        setNumber(QStringLiteral("12"));
        const StampRunResult r = run(source(2));
        calls.afterWrite = nullptr;
        ASSERT_EQ(r.outcome, StampRunResult::Outcome::Stamped);
        EXPECT_EQ(r.written, QStringList{dest.filePath(QStringLiteral("12 to 13 - x (2).pdf"))});
        EXPECT_EQ(test::fileBytes(range), QByteArray("another program's"));
    }
}

// The run knows its files by the names it gave them too, where the file
// system gives a file a new inode number once it leaves the cache (FUSE
// exFAT and FAT): a later file of the same run passes over its own file,
// named by the write or by the range rename, instead of taking it for an
// older output and replacing it.
TEST_F(StampingRunTest, TheRunsFilesAreKnownByTheNamesTheyWereGiven)
{
    // What such a file system shows: the same bytes under a new number.
    const auto renumber = [](const QString &path) {
        const QString copy = path + QStringLiteral(".renumbered");
        ASSERT_TRUE(QFile::copy(path, copy));
        ASSERT_EQ(::rename(QFile::encodeName(copy).constData(), QFile::encodeName(path).constData()), 0);
    };
    {
        SCOPED_TRACE("named by the write");
        settings().fl_add = true;
        settings().name_template = QStringLiteral("Stamped");
        const QString name = dest.filePath(QStringLiteral("Stamped.pdf"));
        session.startRun();
        ASSERT_EQ(runInRun(source(1, QStringLiteral("a.pdf"))).outcome, StampRunResult::Outcome::Stamped);
        renumber(name);
        const StampRunResult r = runInRun(source(3, QStringLiteral("b.pdf")));
        ASSERT_EQ(r.outcome, StampRunResult::Outcome::Stamped);
        EXPECT_EQ(r.written, QStringList{dest.filePath(QStringLiteral("Stamped (2).pdf"))});
        EXPECT_EQ(test::pdfPageCount(name), 1) << "the run's first file stays";
    }
    {
        SCOPED_TRACE("named by the range rename");
        QDir(dest.path()).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(dest.path()));
        nameAfterTheRange();
        settings().name_template = QStringLiteral("#x - #f");
        ASSERT_TRUE(QDir(src.path()).mkpath(QStringLiteral("other")));
        const QString range = dest.filePath(QStringLiteral("12 to 13 - x.pdf"));
        session.startRun();
        setNumber(QStringLiteral("12"));
        ASSERT_EQ(runInRun(source(2)).outcome, StampRunResult::Outcome::Stamped);
        renumber(range);
        setNumber(QStringLiteral("12"));
        const StampRunResult r = runInRun(source(2, QStringLiteral("other/x.pdf")));
        ASSERT_EQ(r.outcome, StampRunResult::Outcome::Stamped);
        EXPECT_EQ(r.written, QStringList{dest.filePath(QStringLiteral("12 to 13 - x (2).pdf"))});
        EXPECT_EQ(destEntries(), (QStringList{QStringLiteral("12 to 13 - x (2).pdf"),
                                              QStringLiteral("12 to 13 - x.pdf")}));
    }
}

// Three files of one drop under one pattern name, and " (2)" already held by
// another running Quillet's file: none replaces another, and the one that
// was there stays.
TEST_F(StampingRunTest, ThreeFilesOfOneNameWithTheSecondNameTaken)
{
    settings().fl_add = true;
    settings().name_template = QStringLiteral("same");
    RunningWriters other(RunningWriters::openFolderFromEnvironment(), std::timespec{1, 0});
    {
        QFile theirs(dest.filePath(QStringLiteral("same (2).pdf")));
        ASSERT_TRUE(theirs.open(QIODevice::WriteOnly));
        theirs.write("not the run's");
    }
    other.noteCommitted(lookAt(dest.filePath(QStringLiteral("same (2).pdf"))).identity);
    QStringList written;
    session.startRun();
    for (int pages = 1; pages <= 3; ++pages) {
        const StampRunResult r = runInRun(source(pages, QStringLiteral("s%1.pdf").arg(pages)));
        ASSERT_EQ(r.outcome, StampRunResult::Outcome::Stamped);
        written += r.written;
    }
    EXPECT_EQ(written, (QStringList{dest.filePath(QStringLiteral("same.pdf")),
                                    dest.filePath(QStringLiteral("same (3).pdf")),
                                    dest.filePath(QStringLiteral("same (4).pdf"))}));
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ(test::pdfPageCount(written[k]), k + 1) << written[k].toStdString();
    EXPECT_EQ(test::fileBytes(dest.filePath(QStringLiteral("same (2).pdf"))), QByteArray("not the run's"));
}

// Runs of the same files into one folder leave the same names: an older
// output at the name, or an earlier run's file at the name or at a " (k)",
// is replaced, never piled up beside; the range name follows the same rule.
// A file at a " (k)" that this session did not write is the user's: it
// keeps its name.
TEST_F(StampingRunTest, AgainAndAgainTheSameNamesAreUsed)
{
    settings().fl_add = true;
    settings().name_template = QStringLiteral("out");
    for (int again = 0; again < 3; ++again) {
        session.startRun();
        for (int pages = 1; pages <= 2; ++pages)
            ASSERT_EQ(runInRun(source(pages, QStringLiteral("s%1.pdf").arg(pages))).outcome,
                      StampRunResult::Outcome::Stamped);
        EXPECT_EQ(destEntries(), (QStringList{QStringLiteral("out (2).pdf"), QStringLiteral("out.pdf")}))
            << "run " << again;
        EXPECT_EQ(test::pdfPageCount(dest.filePath(QStringLiteral("out (2).pdf"))), 2);
    }
    // At the name itself a file no Quillet wrote is an older output; at a
    // " (k)" it is the user's own, and stays.
    QDir(dest.path()).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(dest.path()));
    for (const char *name : {"out.pdf", "out (2).pdf"}) {
        QFile older(dest.filePath(QString::fromLatin1(name)));
        ASSERT_TRUE(older.open(QIODevice::WriteOnly));
        older.write(name);
    }
    session.startRun();
    const StampRunResult first = runInRun(source(1, QStringLiteral("a.pdf")));
    ASSERT_EQ(first.outcome, StampRunResult::Outcome::Stamped);
    EXPECT_EQ(first.written, QStringList{dest.filePath(QStringLiteral("out.pdf"))});
    const StampRunResult second = runInRun(source(1, QStringLiteral("b.pdf")));
    ASSERT_EQ(second.outcome, StampRunResult::Outcome::Stamped);
    EXPECT_EQ(second.written, QStringList{dest.filePath(QStringLiteral("out (3).pdf"))});
    EXPECT_EQ(test::fileBytes(dest.filePath(QStringLiteral("out (2).pdf"))), QByteArray("out (2).pdf"));
    EXPECT_EQ(destEntries(), (QStringList{QStringLiteral("out (2).pdf"), QStringLiteral("out (3).pdf"),
                                          QStringLiteral("out.pdf")}));
    // Stamped again in a later run of this session: its own files are
    // replaced, the user's still stays.
    session.startRun();
    for (const char *name : {"a.pdf", "b.pdf"})
        ASSERT_EQ(runInRun(src.filePath(QString::fromLatin1(name))).outcome, StampRunResult::Outcome::Stamped);
    EXPECT_EQ(test::fileBytes(dest.filePath(QStringLiteral("out (2).pdf"))), QByteArray("out (2).pdf"));
    EXPECT_EQ(destEntries(), (QStringList{QStringLiteral("out (2).pdf"), QStringLiteral("out (3).pdf"),
                                          QStringLiteral("out.pdf")}));
}

// A two-file list whose files share one output name, stamped in three
// sessions one after the other (each a program of its own, begun after the
// one before ended). Each output carries the program's mark, so a later
// session knows an earlier one's outputs, at the name and at its " (2)",
// and replaces them: two files stay. Where the file system keeps no marks,
// each session adds a " (k)" copy, takes none, and every file written is
// there as it was written.
namespace {

struct SessionsCase
{
    const char *label;
    bool marks;
    // The files after each session, the two-page ones from the second on.
    std::vector<QStringList> after;
};

void PrintTo(const SessionsCase &c, std::ostream *os)
{
    *os << c.label;
}

class LaterSessions : public StampingRunTest, public ::testing::WithParamInterface<SessionsCase>
{
};

} // namespace

TEST_P(LaterSessions, KnowTheEarlierOnesOutputsByTheirMark)
{
    const SessionsCase &c = GetParam();
    if (c.marks && !test::fileSystemKeepsMarks(dest.path()))
        GTEST_SKIP() << "the temporary folder's file system keeps no extended attributes";
    settings().fl_add = true;
    settings().name_template = QStringLiteral("out");
    const QString one = source(1, QStringLiteral("s1.pdf"));
    const QString two = source(2, QStringLiteral("s2.pdf"));
    QTemporaryDir runtime;
    ASSERT_TRUE(runtime.isValid());
    ASSERT_EQ(::chmod(QFile::encodeName(runtime.path()).constData(), 0700), 0);
    std::timespec now{};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
    for (std::size_t k = 0; k < c.after.size(); ++k) {
        SCOPED_TRACE("session " + std::to_string(k + 1));
        RunningWriters lists(RunningWriters::openFolder(QFile::encodeName(runtime.path()), QByteArray()),
                             std::timespec{now.tv_sec + 10 * time_t(k + 1), 0});
        ASSERT_TRUE(lists.available());
        WrittenFiles later(lists);
        if (!c.marks)
            later.withoutMarks();
        later.startRun();
        for (const QString &path : {one, two}) {
            const StampRunResult r = do_Number_pdf_file(path, host.input(), calls, scripted, later);
            host.show(r);
            ASSERT_EQ(r.outcome, StampRunResult::Outcome::Stamped);
        }
        lists.end();
        const QStringList &files = c.after[k];
        EXPECT_EQ(destEntries(), files);
        for (const QString &name : files)
            EXPECT_EQ(test::pdfPageCount(dest.filePath(name)), name == QStringLiteral("out.pdf") ? 1 : 2)
                << name.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(
    FileSystems, LaterSessions,
    ::testing::Values(SessionsCase{"marksKept", true,
                                   {{"out (2).pdf", "out.pdf"},
                                    {"out (2).pdf", "out.pdf"},
                                    {"out (2).pdf", "out.pdf"}}},
                      SessionsCase{"noMarks", false,
                                   {{"out (2).pdf", "out.pdf"},
                                    {"out (2).pdf", "out (3).pdf", "out.pdf"},
                                    {"out (2).pdf", "out (3).pdf", "out (4).pdf", "out.pdf"}}}),
    [](const ::testing::TestParamInfo<SessionsCase> &info) { return std::string(info.param.label); });

TEST_F(StampingRunTest, TheRangeNameFollowsTheRuleOfTheFirstName)
{
    nameAfterTheRange();
    const QString range = dest.filePath(QStringLiteral("12 to 13 - x.pdf"));
    {
        SCOPED_TRACE("an older file of that name, then this session's earlier run: replaced");
        QFile older(range);
        ASSERT_TRUE(older.open(QIODevice::WriteOnly));
        older.write("older");
        older.close();
        for (int again = 0; again < 2; ++again) {
            setNumber(QStringLiteral("12"));
            const StampRunResult r = run(source(2));
            ASSERT_EQ(r.outcome, StampRunResult::Outcome::Stamped);
            EXPECT_EQ(r.written, QStringList{range});
            EXPECT_FALSE(host.result.contains(QStringLiteral("already exists")))
                << host.result.toStdString();
            EXPECT_EQ(destEntries(), QStringList{QStringLiteral("12 to 13 - x.pdf")});
            EXPECT_EQ(pageNumbers(range, 2), (QStringList{"12", "13"}));
        }
    }
    {
        SCOPED_TRACE("a file of a Quillet that runs: it keeps its name");
        RunningWriters other(RunningWriters::openFolderFromEnvironment(), std::timespec{1, 0});
        ASSERT_TRUE(QFile::remove(range));
        QFile file(range);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("theirs");
        file.close();
        other.noteCommitted(lookAt(range).identity);
        const QByteArray theirs = test::fileBytes(range);
        programValues().list_of_pieces.clear();
        setNumber(QStringLiteral("12"));
        const StampRunResult r = run(source(2));
        ASSERT_EQ(r.outcome, StampRunResult::Outcome::Stamped);
        EXPECT_EQ(r.written, QStringList{dest.filePath(QStringLiteral("12 to 13 - x (2).pdf"))});
        EXPECT_EQ(test::fileBytes(range), theirs);
        EXPECT_TRUE(host.result.contains(QStringLiteral("12 to 13 - x (2).pdf")));
        EXPECT_TRUE(host.result.contains(QStringLiteral("already exists")));
        // The list line carries the name alone, not the note.
        EXPECT_EQ(programValues().list_of_pieces, QStringLiteral("12 to 13 - x (2)\n"));
    }
}

TEST_F(StampingRunTest, TwoMemberNumberAndTheNumberingOption)
{
    struct Case
    {
        const char *label;
        bool everyPage;
        std::int64_t inc_option;
        const char *next;
    };
    const Case cases[] = {
        {"automatic, numbered one by one: first member", true, 1, "13.1"},
        {"automatic, first page only: second member", false, 1, "12.2"},
        {"always the first member", false, 0, "13.1"},
        {"always the second member, one by one", true, 2, "12.4"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        QTemporaryDir out;
        settings().dest_folder = out.path();
        settings().inc_option = c.inc_option;
        settings().fl_all_pages = c.everyPage;
        settings().fl_increment = c.everyPage;
        host.allPages = c.everyPage;
        host.increment = c.everyPage;
        setNumber(QStringLiteral("12.1"));
        const StampRunResult r = run(source(3));
        ASSERT_EQ(r.outcome, StampRunResult::Outcome::Stamped);
        if (c.everyPage) {
            EXPECT_EQ(pageNumbers(r.written[0], 3), (QStringList{"12.1", "12.2", "12.3"}));
        }
        EXPECT_EQ(host.data[0], QString::fromLatin1(c.next));
    }
}

TEST_F(StampingRunTest, TwoMemberRangeNameTakesThePatternWithTheFirstMember)
{
    nameAfterTheRange();
    setNumber(QStringLiteral("12.1"));
    const StampRunResult r = run(source(3, QStringLiteral("report.pdf")));
    ASSERT_EQ(r.outcome, StampRunResult::Outcome::Stamped);
    EXPECT_EQ(r.written, QStringList{dest.filePath(QStringLiteral("12 - report.pdf"))});
}

TEST_F(StampingRunTest, PageListRulesOfNamingAndNumbering)
{
    {
        SCOPED_TRACE("one listed page of ten, naming on: the range still names it");
        settings().fl_add = true;
        host.pageList = true;
        host.pages = QStringLiteral("4");
        const StampRunResult r = run(source(10));
        ASSERT_EQ(r.outcome, StampRunResult::Outcome::Stamped);
        EXPECT_EQ(QFileInfo(r.written[0]).fileName(), QStringLiteral("12 to 12 - x.pdf"));
        EXPECT_EQ(host.data[0], QStringLiteral("13"));
    }
    {
        SCOPED_TRACE("every page, increment and a page list all on: two steps a page");
        QTemporaryDir out;
        settings().dest_folder = out.path();
        settings().fl_add = false;
        settings().fl_all_pages = true;
        settings().fl_increment = true;
        host.pages = QStringLiteral("1-2-3");
        setNumber(QStringLiteral("12"));
        const StampRunResult r = run(source(3));
        ASSERT_EQ(r.outcome, StampRunResult::Outcome::Stamped);
        EXPECT_EQ(pageNumbers(r.written[0], 3), (QStringList{"12", "14", "16"}));
    }
    {
        SCOPED_TRACE("a listed page beyond the document is not visited");
        QTemporaryDir out;
        settings().dest_folder = out.path();
        settings().fl_all_pages = false;
        settings().fl_increment = false;
        host.pages = QStringLiteral("2-9");
        setNumber(QStringLiteral("12"));
        const StampRunResult r = run(source(3));
        ASSERT_EQ(r.outcome, StampRunResult::Outcome::Stamped);
        EXPECT_EQ(pageNumbers(r.written[0], 3), (QStringList{"", "12", ""}));
        EXPECT_EQ(host.data[0], QStringLiteral("13")) << "the extra entry has no effect";
    }
}

TEST_F(StampingRunTest, FirstPageOnlyStillCountsEveryPage)
{
    host.data[2] = QStringLiteral("page #i of #n");
    const StampRunResult r = run(source(10));
    ASSERT_EQ(r.outcome, StampRunResult::Outcome::Stamped);
    EXPECT_TRUE(test::pdfText(r.written[0], 1).contains(QStringLiteral("page 1 of 10")));
    EXPECT_FALSE(test::pdfText(r.written[0], 2).contains(QStringLiteral("Line one")));
}

TEST_F(StampingRunTest, EveryPageWithoutIncrementOrWithoutNamingKeepsTheName)
{
    {
        SCOPED_TRACE("every page, no increment: one number throughout, no range name");
        settings().fl_add = true;
        settings().fl_all_pages = true;
        host.allPages = true;
        const StampRunResult r = run(source(3));
        ASSERT_EQ(r.outcome, StampRunResult::Outcome::Stamped);
        EXPECT_EQ(r.written, QStringList{dest.filePath(QStringLiteral("12 - x.pdf"))});
        EXPECT_EQ(pageNumbers(r.written[0], 3), (QStringList{"12", "12", "12"}));
        EXPECT_EQ(host.data[0], QStringLiteral("13"));
    }
    {
        SCOPED_TRACE("naming off: the name never changes, even numbered one by one");
        QTemporaryDir out;
        settings().dest_folder = out.path();
        nameAfterTheRange();
        settings().fl_add = false;
        setNumber(QStringLiteral("12"));
        const StampRunResult r = run(source(3));
        ASSERT_EQ(r.outcome, StampRunResult::Outcome::Stamped);
        EXPECT_EQ(r.written, QStringList{QDir(out.path()).filePath(QStringLiteral("x.pdf"))});
        EXPECT_EQ(pageNumbers(r.written[0], 3), (QStringList{"12", "13", "14"}));
        EXPECT_EQ(host.data[0], QStringLiteral("15"));
    }
}

TEST_F(StampingRunTest, PagesBeforeTheFirstListedPageBelongToNoPiece)
{
    // "3-4#d" on 5 pages: piece 12 is page 3, piece 13 pages 4 and 5.
    host.pageList = true;
    host.pages = QStringLiteral("3-4#d");
    ASSERT_EQ(run(source(5)).outcome, StampRunResult::Outcome::Stamped);
    const QStringList folders = QDir(dest.path()).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    ASSERT_EQ(folders.size(), 1);
    const QDir folder(dest.filePath(folders[0]));
    EXPECT_EQ(folder.entryList(QDir::Files, QDir::Name),
              (QStringList{QStringLiteral("Piece 12.pdf"), QStringLiteral("Piece 13.pdf")}));
    const QString first = folder.filePath(QStringLiteral("Piece 12.pdf"));
    const QString second = folder.filePath(QStringLiteral("Piece 13.pdf"));
    ASSERT_EQ(test::pdfPageCount(first), 1);
    EXPECT_TRUE(test::pdfText(first, 1).contains(QStringLiteral("Page 3")));
    ASSERT_EQ(test::pdfPageCount(second), 2);
    EXPECT_TRUE(test::pdfText(second, 1).contains(QStringLiteral("Page 4")));
    EXPECT_TRUE(test::pdfText(second, 2).contains(QStringLiteral("Page 5")));
}

TEST_F(StampingRunTest, TheStampHeightIsTruncatedNotRounded)
{
    // At the bottom the stamp hangs from h + 25 points: 37.9 places it as
    // 37 does, and 38 one point higher.
    settings().pos_V = 1;
    auto lineTop = [this](double h) {
        QTemporaryDir out;
        settings().dest_folder = out.path();
        host.h = h;
        const StampRunResult r = run(source(1));
        EXPECT_EQ(r.outcome, StampRunResult::Outcome::Stamped);
        const std::optional<QRectF> word = test::findWord(r.written.value(0), 1, QStringLiteral("one"));
        EXPECT_TRUE(word.has_value());
        return word ? word->top() : 0.0;
    };
    const double at37 = lineTop(37.0);
    EXPECT_NEAR(lineTop(37.9), at37, 0.01);
    EXPECT_NEAR(lineTop(38.0), at37 - 1.0, 0.05);
}

TEST_F(StampingRunTest, ListLineWithoutTheSourceNameInThePattern)
{
    settings().fl_add = true;
    settings().name_template = QStringLiteral("Doc #x");
    ASSERT_EQ(run(source(1, QStringLiteral("report.PDF"))).outcome, StampRunResult::Outcome::Stamped);
    EXPECT_EQ(programValues().list_of_pieces, QStringLiteral("Doc 12 report\n"));
}

TEST_F(StampingRunTest, AnEmptyNumberFieldStaysEmpty)
{
    setNumber(QString());
    ASSERT_EQ(run(source(2)).outcome, StampRunResult::Outcome::Stamped);
    EXPECT_EQ(host.data[0], QString());
}

TEST_F(StampingRunTest, APiecesFolderThatIsTakenGetsAFreeName)
{
    // The folder's name holds the second the stamped file was made, which
    // the run is told here.
    const QDateTime made(QDate(2024, 3, 5), QTime(9, 7, 2));
    calls.creationTime = [made](const QString &) { return made; };
    QStringList taken;
    taken.append(piecesFolderName({QStringLiteral("12"), QStringLiteral("13")}, made));
    ASSERT_TRUE(QDir(dest.path()).mkdir(taken.back()));
    host.pageList = true;
    host.pages = QStringLiteral("1-2#d");
    const StampRunResult r = run(source(2));
    ASSERT_EQ(r.outcome, StampRunResult::Outcome::Stamped);
    ASSERT_EQ(r.written.size(), 3);
    const QString folder = QFileInfo(r.written[1]).dir().dirName();
    EXPECT_TRUE(folder.endsWith(QStringLiteral(" (2)"))) << folder.toStdString();
    EXPECT_TRUE(taken.contains(folder.chopped(4)));
    EXPECT_TRUE(host.result.contains(folder));
    EXPECT_TRUE(host.result.contains(QStringLiteral("already exists")));
    // The folders that were there stay empty.
    for (const QString &t : taken)
        EXPECT_TRUE(QDir(dest.filePath(t)).isEmpty());
}

// Another program puts a valid PDF at the stamped file's name before the
// split: the pieces are still cut from the file the run wrote, and the
// other program's file is neither cut nor touched.
TEST_F(StampingRunTest, PiecesAreCutFromTheFileTheRunWroteWhateverHasItsName)
{
    host.pageList = true;
    host.pages = QStringLiteral("1-2#d");
    const QString theirs = src.filePath(QStringLiteral("theirs.pdf"));
    ASSERT_TRUE(test::makeNumberedPdf(theirs, 3));
    const QByteArray theirBytes = test::fileBytes(theirs);
    const QString aside = src.filePath(QStringLiteral("aside.pdf"));
    QString stamped;
    QStringList pieceNumbers;
    QList<int> piecePages;
    calls.afterNamed = [&](const QString &path) {
        if (stamped.isEmpty())
            stamped = path;
        if (QFileInfo(path).fileName().startsWith(QStringLiteral("Piece "))) {
            piecePages.append(test::pdfPageCount(path));
            pieceNumbers += pageNumbers(path, 1);
        }
    };
    calls.afterWrite = [&] {
        // Ours moved away whole, theirs in its place, as a careful program
        // puts a file in place.
        ASSERT_EQ(::rename(QFile::encodeName(stamped).constData(), QFile::encodeName(aside).constData()), 0);
        ASSERT_EQ(::rename(QFile::encodeName(theirs).constData(), QFile::encodeName(stamped).constData()), 0);
    };
    scripted.expectMessage(QStringLiteral("removed or replaced by another program"));
    const StampRunResult r = run(source(2));
    calls.afterNamed = nullptr;
    calls.afterWrite = nullptr;
    // The run has lost its stamped file: failed, its pieces undone.
    EXPECT_EQ(r.outcome, StampRunResult::Outcome::Failed);
    EXPECT_EQ(destEntries(), QStringList{QFileInfo(stamped).fileName()});
    EXPECT_EQ(piecePages, (QList<int>{1, 1})) << "the pieces of the stamped file's two pages";
    EXPECT_EQ(pieceNumbers, (QStringList{"12", "13"}));
    EXPECT_EQ(test::fileBytes(stamped), theirBytes);
    EXPECT_EQ(pageNumbers(aside, 2), (QStringList{"12", "13"}));
}

// Another program removes a file of the run before the run ends (a piece,
// or the stamped file): the run has failed. What is left of it goes again,
// by identity, but for a copy that replaced an older file; the number does
// not advance and the window shows nothing of it, only the message.
struct LostCase
{
    const char *label;
    bool overAnOlderFile; // the stamped file replaced an older file
    bool lostStampedFile; // else the first piece
};

void PrintTo(const LostCase &c, std::ostream *os)
{
    *os << c.label;
}

class LostBeforeTheRunEnds : public StampingRunTest, public ::testing::WithParamInterface<LostCase>
{
};

TEST_P(LostBeforeTheRunEnds, TheRunFailsAndIsUndone)
{
    const LostCase &c = GetParam();
    host.pageList = true;
    host.pages = QStringLiteral("1-2#d");
    if (c.overAnOlderFile) {
        // An older output of the name: the pattern name is taken then.
        settings().fl_add = true;
        QFile older(dest.filePath(QStringLiteral("12 - x.pdf")));
        ASSERT_TRUE(older.open(QIODevice::WriteOnly));
        older.write("an older output");
    }
    QString removed;
    calls.afterNamed = [&](const QString &path) {
        const bool piece = QFileInfo(path).fileName().startsWith(QStringLiteral("Piece "));
        const bool stamped = !piece && lookAt(path).kind == EntryLook::Kind::File;
        if (removed.isEmpty() && (c.lostStampedFile ? stamped : piece)) {
            removed = path;
            ASSERT_TRUE(QFile::remove(path));
        }
    };
    scripted.expectMessage(QStringLiteral("removed or replaced by another program before the run ended"));
    if (c.overAnOlderFile)
        scripted.expectMessage(QStringLiteral("already replaced the earlier file"));
    const StampRunResult r = run(source(2));
    calls.afterNamed = nullptr;
    ASSERT_FALSE(removed.isEmpty());
    EXPECT_EQ(r.outcome, StampRunResult::Outcome::Failed);
    EXPECT_TRUE(r.written.isEmpty());
    EXPECT_EQ(host.data[0], QStringLiteral("12"));
    EXPECT_EQ(host.result, QStringLiteral("instructions"));
    EXPECT_TRUE(programValues().list_of_pieces.isEmpty());
    ASSERT_GE(scripted.shownTexts.size(), 1);
    EXPECT_TRUE(scripted.shownTexts[0].endsWith(removed)) << scripted.shownTexts[0].toStdString();
    if (c.overAnOlderFile && !c.lostStampedFile) {
        EXPECT_EQ(destEntries(), QStringList{QStringLiteral("12 - x.pdf")});
        EXPECT_EQ(pageNumbers(dest.filePath(QStringLiteral("12 - x.pdf")), 2), (QStringList{"12", "13"}));
    } else {
        EXPECT_EQ(destEntries(), QStringList());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, LostBeforeTheRunEnds,
    ::testing::Values(LostCase{"aPiece", false, false}, LostCase{"aPieceAfterReplacingAnOlderFile", true, false},
                      LostCase{"theStampedFile", false, true}),
    [](const ::testing::TestParamInfo<LostCase> &info) { return std::string(info.param.label); });

// Where the file system renumbers files (FUSE exFAT and FAT give a file a
// new inode number when it leaves the kernel's cache), the run's files are
// known through the handles it holds: a good run stays good, a file another
// program removed or replaced still fails it, and a failed run's files go.
// Once the stamped file is written, the seam shows every identity read, in
// whichever layer, of a name or of a handle, with another inode number, as
// such a file system does: what the write recorded no longer matches, and
// only a read through the run's handle finds the file again (the range
// rename, the checks at the end, the undo).
struct RenumberedCase
{
    const char *label;
    bool renumbered;
    enum Fault { None, PieceRemoved, PieceReplaced, StampedReplaced } fault;
    bool rangeName = false; // named after its range, not cut into pieces
};

void PrintTo(const RenumberedCase &c, std::ostream *os)
{
    *os << c.label;
}

class RenumberedFiles : public StampingRunTest, public ::testing::WithParamInterface<RenumberedCase>
{
};

TEST_P(RenumberedFiles, AreKnownThroughTheRunsHandles)
{
    const RenumberedCase &c = GetParam();
    if (c.rangeName) {
        nameAfterTheRange();
    } else {
        host.pageList = true;
        host.pages = QStringLiteral("1-2#d");
    }
    bool written = false;
    if (c.renumbered) {
        calls.renumbered = [&written](const FileIdentity &identity) {
            FileIdentity shown = identity;
            if (written)
                shown.inode += 1000003;
            return shown;
        };
        calls.afterWrite = [&written] { written = true; };
    }
    const QString theirs = src.filePath(QStringLiteral("theirs.pdf"));
    ASSERT_TRUE(test::makeNumberedPdf(theirs, 1));
    QString hit;
    calls.afterNamed = [&](const QString &path) {
        const bool piece = QFileInfo(path).fileName().startsWith(QStringLiteral("Piece "));
        const bool stamped = !piece && lookAt(path).kind == EntryLook::Kind::File;
        if (!hit.isEmpty() || c.fault == RenumberedCase::None
            || (c.fault == RenumberedCase::StampedReplaced ? !stamped : !piece))
            return;
        hit = path;
        if (c.fault == RenumberedCase::PieceRemoved)
            ASSERT_TRUE(QFile::remove(path));
        else
            ASSERT_EQ(::rename(QFile::encodeName(theirs).constData(), QFile::encodeName(path).constData()), 0);
    };
    if (c.fault != RenumberedCase::None)
        scripted.expectMessage(QStringLiteral("removed or replaced by another program before the run ended"));
    const StampRunResult r = run(source(2));
    calls.afterNamed = nullptr;
    calls.renumbered = nullptr;
    calls.afterWrite = nullptr;
    if (c.renumbered) {
        ASSERT_TRUE(written) << "the run never wrote its file";
    }
    if (c.fault == RenumberedCase::None) {
        EXPECT_EQ(r.outcome, StampRunResult::Outcome::Stamped) << scripted.shownTexts.join(u'\n').toStdString();
        EXPECT_EQ(r.written.size(), c.rangeName ? 1 : 3);
        EXPECT_EQ(host.data[0], QStringLiteral("14"));
        if (c.rangeName) {
            EXPECT_EQ(destEntries(), QStringList{QStringLiteral("12 to 13 - x.pdf")});
        }
        return;
    }
    ASSERT_FALSE(hit.isEmpty());
    EXPECT_EQ(r.outcome, StampRunResult::Outcome::Failed);
    EXPECT_TRUE(r.written.isEmpty());
    EXPECT_EQ(host.data[0], QStringLiteral("12"));
    ASSERT_GE(scripted.shownTexts.size(), 1);
    EXPECT_TRUE(scripted.shownTexts[0].endsWith(hit)) << scripted.shownTexts[0].toStdString();
    // The run's own files are undone; the other program's file stays.
    if (c.fault == RenumberedCase::PieceRemoved) {
        EXPECT_EQ(destEntries(), QStringList());
    } else {
        EXPECT_EQ(test::pdfPageCount(hit), 1);
        const QString left = QDir(dest.path()).relativeFilePath(hit);
        QStringList expected;
        if (left.contains(u'/'))
            expected.append(left.section(u'/', 0, 0));
        expected.append(left);
        EXPECT_EQ(destEntries(), expected);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, RenumberedFiles,
    ::testing::Values(RenumberedCase{"goodRunRenumbered", true, RenumberedCase::None},
                      RenumberedCase{"pieceRemovedRenumbered", true, RenumberedCase::PieceRemoved},
                      RenumberedCase{"pieceReplacedRenumbered", true, RenumberedCase::PieceReplaced},
                      RenumberedCase{"stampedFileReplacedRenumbered", true, RenumberedCase::StampedReplaced},
                      RenumberedCase{"pieceReplaced", false, RenumberedCase::PieceReplaced},
                      RenumberedCase{"rangeNameRenumbered", true, RenumberedCase::None, true},
                      RenumberedCase{"stampedFileReplacedBeforeItsRangeNameRenumbered", true,
                                     RenumberedCase::StampedReplaced, true}),
    [](const ::testing::TestParamInfo<RenumberedCase> &info) { return std::string(info.param.label); });

// A thousand pieces where the process may open only 64 files: the run holds
// handles on a share of them only, never meets the limit, and checks every
// piece at its end (a piece removed past the handles held fails the run).
TEST_F(StampingRunTest, AThousandPiecesStayWithinTheOpenFilesLimit)
{
    constexpr int kPages = 1000;
    const QString in = source(kPages);
    host.pageList = true;
    host.pages = QStringLiteral("1+1#d");
    const int status = test::runInChild(
        [] {
            const struct rlimit limit{64, 64};
            return ::setrlimit(RLIMIT_NOFILE, &limit) == 0;
        },
        [&] {
            const StampRunResult r = run(in);
            ASSERT_EQ(r.outcome, StampRunResult::Outcome::Stamped)
                << scripted.shownTexts.join(u'\n').toStdString();
            EXPECT_EQ(r.written.size(), 1 + kPages);
            for (const QString &file : r.written)
                EXPECT_TRUE(QFileInfo(file).isFile()) << file.toStdString();

            // Again, the 900th piece removed before the run ends.
            host.pageList = true;
            host.pages = QStringLiteral("1+1#d");
            int pieces = 0;
            QString removed;
            calls.afterNamed = [&](const QString &path) {
                if (QFileInfo(path).fileName().startsWith(QStringLiteral("Piece ")) && ++pieces == 900) {
                    removed = path;
                    EXPECT_TRUE(QFile::remove(path));
                }
            };
            scripted.expectMessage(QStringLiteral("removed or replaced by another program before the run ended"));
            const StampRunResult again = run(in);
            calls.afterNamed = nullptr;
            EXPECT_FALSE(removed.isEmpty());
            EXPECT_EQ(again.outcome, StampRunResult::Outcome::Failed);
            EXPECT_TRUE(again.written.isEmpty());
            ASSERT_GE(scripted.shownTexts.size(), 1);
            EXPECT_TRUE(scripted.shownTexts[0].endsWith(removed)) << scripted.shownTexts[0].toStdString();
        });
    EXPECT_EQ(status, 0) << test::childEnd(status);
}

// A signal while the pieces folder is made but not yet named removes it:
// only the stamped file, which has its name, stays.
TEST_F(StampingRunTest, ASignalWhileThePiecesFolderIsHiddenLeavesNoFolder)
{
    host.pageList = true;
    host.pages = QStringLiteral("1-2#d");
    const QString in = source(2);
    calls.piecesFolderMade = [](const QString &) { ::raise(SIGTERM); };
    const int end = test::runInChild({}, [&] {
        run(in);
        ADD_FAILURE() << "the signal did not end the child";
    });
    EXPECT_EQ(end, 128 + SIGTERM) << test::childEnd(end);
    EXPECT_EQ(destEntries(), QStringList{QStringLiteral("x.pdf")});
}

TEST_F(StampingRunTest, AnItemThatIsNotAPdfChangesNothing)
{
    QFile text(src.filePath(QStringLiteral("notes.txt")));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("hello");
    text.close();
    for (const QString &item : {text.fileName(), QString()}) {
        const StampRunResult r = run(item);
        EXPECT_EQ(r.outcome, StampRunResult::Outcome::NotPdf);
        EXPECT_EQ(host.result, QStringLiteral("instructions"));
        EXPECT_EQ(programValues().list_of_pieces, QString());
        EXPECT_EQ(host.data[0], QStringLiteral("12"));
        EXPECT_TRUE(destEntries().isEmpty());
    }
}

TEST_F(StampingRunTest, EntryChecksStopBeforeAnythingIsWritten)
{
    const QString in = source(1);
    // No destination and none chosen.
    settings().dest_folder.clear();
    scripted.expectMessage(QStringLiteral("Select a folder"));
    EXPECT_EQ(run(in).outcome, StampRunResult::Outcome::Stopped);
    EXPECT_EQ(host.folderRequests, 1);

    // A zero size in use.
    settings().dest_folder = dest.path();
    host.sizes[1] = QStringLiteral("0");
    scripted.expectMessage(QStringLiteral("Font size cannot be null"));
    EXPECT_EQ(run(in).outcome, StampRunResult::Outcome::Stopped);
    EXPECT_EQ(host.focused, 1);
    EXPECT_TRUE(destEntries().isEmpty());
    EXPECT_EQ(host.data[0], QStringLiteral("12"));

    // In their order: no destination stops the run before the sizes are
    // looked at, and both checks come before the item's type.
    host.focused = -1;
    settings().dest_folder.clear();
    scripted.expectMessage(QStringLiteral("Select a folder"));
    EXPECT_EQ(run(in).outcome, StampRunResult::Outcome::Stopped);
    EXPECT_EQ(host.focused, -1);
    EXPECT_EQ(host.folderRequests, 2);
    settings().dest_folder = dest.path();
    scripted.expectMessage(QStringLiteral("Font size cannot be null"));
    EXPECT_EQ(run(src.filePath(QStringLiteral("notes.txt"))).outcome, StampRunResult::Outcome::Stopped);
    EXPECT_EQ(host.focused, 1);
    EXPECT_TRUE(destEntries().isEmpty());
}

TEST_F(StampingRunTest, FailuresLeaveNothingAndDoNotCount)
{
    const QString in = source(4);
    auto unchanged = [&] {
        EXPECT_TRUE(destEntries().isEmpty()) << destEntries().join(u',').toStdString();
        EXPECT_EQ(host.data[0], QStringLiteral("12"));
        EXPECT_EQ(host.result, QStringLiteral("instructions"));
        EXPECT_EQ(programValues().list_of_pieces, QString());
    };

    {
        SCOPED_TRACE("the stamped file cannot be written");
        const QString folder = dest.filePath(QStringLiteral("sub"));
        ASSERT_TRUE(QDir().mkdir(folder));
        settings().dest_folder = folder;
        calls.beforeWrite = [folder] { QDir(folder).removeRecursively(); };
        scripted.expectCaution(Platform::CautionAnswer::Action);
        EXPECT_EQ(run(in).outcome, StampRunResult::Outcome::Failed);
        calls.beforeWrite = nullptr;
        settings().dest_folder = dest.path();
        unchanged();
    }
    {
        SCOPED_TRACE("a piece cannot be written: the pieces and the stamped file go");
        cutIntoPiecesThatCannotBeWritten();
        scripted.expectCaution(Platform::CautionAnswer::Action);
        EXPECT_EQ(run(in).outcome, StampRunResult::Outcome::Failed);
        calls.beforePieceWrite = nullptr;
        host.pageList = false;
        unchanged();
    }
    {
        SCOPED_TRACE("the stamped file is removed before its range rename: told as such");
        nameAfterTheRange();
        calls.afterWrite = [this] { QFile::remove(dest.filePath(QStringLiteral("12 - x.pdf"))); };
        scripted.expectMessage(QStringLiteral("removed or replaced by another program"));
        EXPECT_EQ(run(in).outcome, StampRunResult::Outcome::Failed);
        calls.afterWrite = nullptr;
        unchanged();
    }
}

// A second run on the same name replaces the first copy only when its own
// copy is complete; if cutting it into pieces then fails, that copy is all
// the user has, so it stays (and the user hears so), uncounted.
TEST_F(StampingRunTest, AFailureAfterReplacingAnOlderFileKeepsTheStampedCopy)
{
    const QString in = source(4);
    settings().fl_add = true; // both runs are named from the pattern: the same name
    const StampRunResult first = run(in);
    ASSERT_EQ(first.outcome, StampRunResult::Outcome::Stamped);
    ASSERT_EQ(first.written.size(), 1);
    const QString output = first.written.first();
    const QByteArray before = test::fileBytes(output);
    const QString listBefore = programValues().list_of_pieces;

    host.data[0] = QStringLiteral("12");
    cutIntoPiecesThatCannotBeWritten();
    scripted.expectCaution(Platform::CautionAnswer::Action);
    scripted.expectMessage(QStringLiteral("so it was kept"));
    EXPECT_EQ(run(in).outcome, StampRunResult::Outcome::Failed);
    calls.beforePieceWrite = nullptr;

    EXPECT_EQ(destEntries(), QStringList{QFileInfo(output).fileName()});
    EXPECT_NE(test::fileBytes(output), before); // the newer, complete copy
    EXPECT_EQ(host.data[0], QStringLiteral("12"));
    EXPECT_EQ(programValues().list_of_pieces, listBefore);
}

// A full disk: the stamped copy (small, or of several write blocks) or a
// piece cannot be written whole. The run fails and the user hears why; no
// number is used; an older copy of the same name stays as it was, and
// nothing of the new files is left.
namespace {

enum class FullAt { StampedCopy, Piece };

struct FullDiskRun
{
    const char *name;
    FullAt at;
    bool large; // a source whose stamped copy is over 200 KB
};

void PrintTo(const FullDiskRun &c, std::ostream *os)
{
    *os << c.name;
}

class StampingRunFullDisk : public StampingRunTest, public ::testing::WithParamInterface<FullDiskRun>
{
};

} // namespace

TEST_P(StampingRunFullDisk, TheRunFailsAndLeavesTheDestinationAsItWas)
{
    const FullDiskRun &c = GetParam();
    QString in = src.filePath(QStringLiteral("x.pdf"));
    ASSERT_TRUE(c.large ? test::makeLargePdf(in, 4) : test::makeNumberedPdf(in, 4));

    std::uint64_t room = std::numeric_limits<std::uint64_t>::max();
    QByteArray older;
    QString olderName;
    if (c.at == FullAt::StampedCopy) {
        // Both runs are named from the pattern: the second replaces the first.
        settings().fl_add = true;
        const StampRunResult first = run(in);
        ASSERT_EQ(first.outcome, StampRunResult::Outcome::Stamped);
        ASSERT_EQ(first.written.size(), 1);
        older = test::fileBytes(first.written[0]);
        olderName = QFileInfo(first.written[0]).fileName();
        ASSERT_EQ(older.size() > 3 * 64 * 1024, c.large) << older.size();
        // Room for the destination's test write, not for the copy.
        room = std::uint64_t(older.size() / 2);
        host.data[0] = QStringLiteral("12");
    } else {
        // The disk fills as the first piece is written.
        host.pageList = true;
        host.pages = QStringLiteral("1-3#d");
        calls.beforePieceWrite = [](const QString &) { test::limitFileSize(0); };
    }
    const QString resultBefore = host.result;
    const QString listBefore = programValues().list_of_pieces;

    const int status = test::runWithFileSizeLimit(room, [&] {
        scripted.expectCaution(Platform::CautionAnswer::Action);
        const StampRunResult r = run(in);
        EXPECT_EQ(r.outcome, StampRunResult::Outcome::Failed);
        EXPECT_TRUE(r.written.isEmpty()) << r.written.join(u',').toStdString();
        ASSERT_FALSE(scripted.explanations.isEmpty());
        EXPECT_TRUE(scripted.explanations.last().contains(QString::fromLocal8Bit(std::strerror(EFBIG))))
            << scripted.explanations.last().toStdString();
        EXPECT_EQ(host.data[0], QStringLiteral("12"));
        EXPECT_EQ(host.result, resultBefore);
        EXPECT_EQ(programValues().list_of_pieces, listBefore);
        scripted.verify();
    });
    calls.beforePieceWrite = nullptr;
    EXPECT_EQ(status, 0) << test::childEnd(status);
    if (c.at == FullAt::StampedCopy) {
        EXPECT_EQ(destEntries(), QStringList{olderName});
        EXPECT_EQ(test::fileBytes(dest.filePath(olderName)), older);
    } else {
        EXPECT_TRUE(destEntries().isEmpty()) << destEntries().join(u',').toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Writes, StampingRunFullDisk,
    ::testing::Values(FullDiskRun{"SmallStampedCopy", FullAt::StampedCopy, false},
                      FullDiskRun{"LargeStampedCopy", FullAt::StampedCopy, true},
                      FullDiskRun{"Piece", FullAt::Piece, false},
                      FullDiskRun{"PieceOfALargeFile", FullAt::Piece, true}),
    [](const ::testing::TestParamInfo<FullDiskRun> &info) { return std::string(info.param.name); });

TEST_F(StampingRunTest, CancelInTheLibraryDialogStopsTheFile)
{
    // A damaged file: its repair raises a warning, answered with cancel.
    const QString good = source(2);
    QFile f(good);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    QByteArray bytes = f.readAll();
    f.close();
    const qsizetype xref = bytes.lastIndexOf("startxref");
    ASSERT_GT(xref, 0);
    bytes = bytes.left(xref) + "startxref\n999999\n%%EOF\n";
    const QString damaged = src.filePath(QStringLiteral("damaged.pdf"));
    QFile d(damaged);
    ASSERT_TRUE(d.open(QIODevice::WriteOnly));
    d.write(bytes);
    d.close();

    scripted.expectCaution(Platform::CautionAnswer::Cancel, QStringLiteral("warning"));
    EXPECT_EQ(run(damaged).outcome, StampRunResult::Outcome::Cancelled);
    EXPECT_TRUE(destEntries().isEmpty());
    EXPECT_EQ(host.data[0], QStringLiteral("12"));
    EXPECT_EQ(host.result, QStringLiteral("instructions"));

    // Continue stamps the repaired file.
    scripted.expectCaution(Platform::CautionAnswer::Action, QStringLiteral("warning"));
    EXPECT_EQ(run(damaged).outcome, StampRunResult::Outcome::Stamped);
    EXPECT_EQ(host.data[0], QStringLiteral("13"));
}

TEST_F(StampingRunTest, AnImportWithoutPagesIsAFailedImport)
{
    const QString empty = src.filePath(QStringLiteral("empty.pdf"));
    test::PdfWriter pdf("1.4", false);
    pdf.add("<< /Type /Catalog /Pages 2 0 R >>");
    pdf.add("<< /Type /Pages /Kids [] /Count 0 >>");
    ASSERT_TRUE(test::writePdfFile(empty, pdf.finish()));
    scripted.expectCaution(Platform::CautionAnswer::Action);
    EXPECT_EQ(run(empty).outcome, StampRunResult::Outcome::Failed);
    EXPECT_TRUE(destEntries().isEmpty());
    EXPECT_EQ(host.data[0], QStringLiteral("12"));
}

// Entries of the page tree that are no page are neither stamped nor
// counted: every page numbered one by one gives "1 to 3", page N carrying N.
TEST_F(StampingRunTest, EntriesOfThePageTreeThatAreNoPagesAreNotNumbered)
{
    const struct
    {
        const char *name;
        test::TreeKid kid;
    } cases[] = {
        {"null", {"null", {}, false}},
        {"empty dictionary", {"<< >>", {}, false}},
        {"font", {{}, "<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>", false}},
        {"number", {"12", {}, false}},
        {"string", {"(Page)", {}, false}},
        {"name", {"/Page", {}, false}},
        {"array", {"[3 0 R]", {}, false}},
        {"stream", {{}, "/Type /Page", true}},
        {"missing object", {"99 0 R", {}, false}},
    };
    nameAfterTheRange();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        setNumber(QStringLiteral("1"));
        const QString source = src.filePath(QString::fromLatin1(c.name) + QStringLiteral(".pdf"));
        ASSERT_TRUE(test::writePdfFile(source, test::makeThreePagesWithKid(c.kid)));
        ASSERT_EQ(run(source).outcome, StampRunResult::Outcome::Stamped);
        const QString out = dest.filePath(QStringLiteral("1 to 3 - %1.pdf").arg(QString::fromLatin1(c.name)));
        ASSERT_TRUE(QFileInfo::exists(out)) << destEntries().join(u',').toStdString();
        ASSERT_EQ(test::pdfPageCount(out), 3);
        EXPECT_EQ(pageNumbers(out, 3), (QStringList{"1", "2", "3"}));
        for (int p = 1; p <= 3; ++p)
            EXPECT_TRUE(test::pdfText(out, p).contains(QStringLiteral("Page %1").arg(p))) << p;
        EXPECT_EQ(host.data[0], QStringLiteral("4"));
    }
}

// The run flattens what annotations draw into the page, as the stamp is:
// a square's appearance becomes page content and its annotation goes, while
// a link stays a link (with its own appearance) so that it still works.
TEST_F(StampingRunTest, AnnotationsAreFlattenedAndLinksStayLinks)
{
    test::FixturePage page;
    page.annotations = QStringLiteral(
        "[<< /Type /Annot /Subtype /Square /Rect [300 300 350 350] /F 4"
        "    /AP << /N (0 0 1 rg 300 300 50 50 re f) >> >>"
        " << /Type /Annot /Subtype /Link /Rect [100 100 160 120] /F 4 /Border [0 0 0]"
        "    /A << /S /URI /URI (https://example.org/) >> /AP << /N (0 1 0 rg 100 100 60 20 re f) >> >>]");
    const QString source = src.filePath(QStringLiteral("x.pdf"));
    ASSERT_TRUE(test::makePdf(source, {page}));
    ASSERT_EQ(run(source).outcome, StampRunResult::Outcome::Stamped);
    const QString out = dest.filePath(QStringLiteral("x.pdf"));
    ASSERT_TRUE(QFileInfo::exists(out)) << destEntries().join(u',').toStdString();

    // The page's own content, annotations hidden: the square is drawn there,
    // the link's appearance is not.
    const QImage content = test::renderPage(out, 1, 72, true, false);
    const auto blue = test::findColour(content, qRgb(0, 0, 255));
    ASSERT_TRUE(blue) << "the square was not flattened into the page";
    EXPECT_NEAR(test::toPagePoints(content, blue->centre, 72).x(), 325, 1.5);
    EXPECT_NEAR(test::toPagePoints(content, blue->centre, 72).y(), 325, 1.5);
    EXPECT_FALSE(test::findColour(content, qRgb(0, 255, 0))) << "the link was drawn into the page";
    // As a viewer shows it: the link keeps its appearance and its target.
    EXPECT_TRUE(test::findColour(test::renderPage(out, 1), qRgb(0, 255, 0)));
    EXPECT_EQ(test::pdfUrls(out), QStringList{QStringLiteral("1 https://example.org/")});
    EXPECT_TRUE(test::pdfText(out, 1).contains(QStringLiteral("Original page text")));
}

// Turned and cropped pages through the whole run: the stamp sits at the top
// centre of the page as a viewer shows it, upright, inside the visible part.
TEST_F(StampingRunTest, TheStampSitsOnTheVisiblePageOfTurnedAndCroppedPages)
{
    settings().stamp_color = 0xFF0000;
    settings().fl_all_pages = true;
    host.allPages = true;
    std::vector<test::FixturePage> pages(3);
    pages[0].rotate = 90;
    pages[1].crop = std::vector<double>{100, 150, 450, 650};
    pages[2].rotate = 270;
    pages[2].crop = std::vector<double>{50, 300, 550, 700};
    const QString source = src.filePath(QStringLiteral("x.pdf"));
    ASSERT_TRUE(test::makePdf(source, pages));
    ASSERT_EQ(run(source).outcome, StampRunResult::Outcome::Stamped);
    const QString out = dest.filePath(QStringLiteral("x.pdf"));
    ASSERT_TRUE(QFileInfo::exists(out)) << destEntries().join(u',').toStdString();
    const QSize visible[] = {{792, 612}, {350, 500}, {400, 500}};
    for (int p = 1; p <= 3; ++p) {
        SCOPED_TRACE(p);
        const QImage image = test::renderPage(out, p, 72);
        ASSERT_EQ(image.size(), visible[p - 1]);
        const auto red = test::findColour(image, qRgb(255, 0, 0), 60);
        ASSERT_TRUE(red) << "no stamp on the visible page";
        EXPECT_LT(red->bounds.top(), image.height() * 0.25);
        EXPECT_NEAR(red->centre.x(), image.width() / 2.0, image.width() * 0.1);
        EXPECT_GT(red->bounds.width(), red->bounds.height()) << "upright, as wide as its lines";
        // The number reads as a word on the page as shown.
        const auto word = test::findWord(out, p, QStringLiteral("Line"));
        ASSERT_TRUE(word);
        EXPECT_LT(word->top(), image.height() * 0.25);
    }
}

// A page whose own content would hide or misplace the stamp (here it leaves
// far more graphics states open than any real file) gives up the whole file:
// the user is told which page, nothing is written, the number stays.
TEST_F(StampingRunTest, APageThatCannotBeClosedGivesUpTheFile)
{
    std::vector<test::FixturePage> pages(3);
    std::string open;
    for (int i = 0; i < 20000; ++i)
        open += "q\n";
    pages[1].content = QString::fromStdString(open + "0 0 1 1 re W n");
    const QString in = src.filePath(QStringLiteral("x.pdf"));
    ASSERT_TRUE(test::makePdf(in, pages));
    nameAfterTheRange();
    scripted.expectCaution(Platform::CautionAnswer::Action, QStringLiteral("error"));
    EXPECT_EQ(run(in).outcome, StampRunResult::Outcome::Failed);
    ASSERT_EQ(scripted.explanations.size(), 1);
    EXPECT_TRUE(scripted.explanations[0].contains(QStringLiteral("Page 2 cannot be numbered")))
        << scripted.explanations[0].toStdString();
    EXPECT_TRUE(destEntries().isEmpty()) << destEntries().join(u',').toStdString();
    EXPECT_EQ(host.data[0], QStringLiteral("12"));
    EXPECT_EQ(host.result, QStringLiteral("instructions"));
}

TEST(RunPdfTest, AfterACancelNoFurtherDialogIsShown)
{
    ScriptedPlatform platform;
    RunPdf pdf(platform);
    platform.expectCaution(Platform::CautionAnswer::Action);
    EXPECT_EQ(pdf.Event_Error(DynaPDFMBS::ErrPdf, QStringLiteral("first"), DynaPDFMBS::ErrorTypeError), 0);
    EXPECT_FALSE(pdf.cancelled);
    platform.expectCaution(Platform::CautionAnswer::Cancel);
    EXPECT_EQ(pdf.Event_Error(DynaPDFMBS::ErrPdf, QStringLiteral("second"), DynaPDFMBS::ErrorTypeError), -1);
    EXPECT_TRUE(pdf.cancelled);
    EXPECT_EQ(pdf.Event_Error(DynaPDFMBS::ErrPdf, QStringLiteral("third"), DynaPDFMBS::ErrorTypeError), -1);
    EXPECT_EQ(pdf.errorCount, 2);
    platform.verify();
}

TEST(StampingNames, RangeNameAndFreeNames)
{
    EXPECT_EQ(rangeName(QStringLiteral("12 - x.pdf"), QStringLiteral(" - "), QStringLiteral("15")),
              QStringLiteral("12 to 15 - x.pdf"));
    // No separator in the name: before the extension.
    EXPECT_EQ(rangeName(QStringLiteral("12_x.pdf"), QStringLiteral(" - "), QStringLiteral("15")),
              QStringLiteral("12_x to 15.pdf"));
    EXPECT_EQ(rangeName(QStringLiteral("12 - x.pdf"), QString(), QStringLiteral("15")),
              QStringLiteral("12 - x to 15.pdf"));
    // A number that would lead out of the folder is made safe.
    EXPECT_EQ(rangeName(QStringLiteral("1 - x.pdf"), QStringLiteral(" - "), QStringLiteral("../9")),
              QStringLiteral("1 to .._9 - x.pdf"));

    QTemporaryDir dir;
    EXPECT_EQ(freeNameIn(dir.path(), QStringLiteral("a.pdf"), NameRule{}).name, QStringLiteral("a.pdf"));
    QFile(dir.filePath(QStringLiteral("a.pdf"))).open(QIODevice::WriteOnly);
    EXPECT_EQ(freeNameIn(dir.path(), QStringLiteral("a.pdf"), NameRule{}).name, QStringLiteral("a (2).pdf"));
    QDir(dir.path()).mkdir(QStringLiteral("Pieces 1.1-1.2_2024-3-5-9-7-2"));
    EXPECT_EQ(freeNameIn(dir.path(), QStringLiteral("Pieces 1.1-1.2_2024-3-5-9-7-2"), NameRule{Placed::PiecesFolder, nullptr, std::nullopt, {}}).name,
              QStringLiteral("Pieces 1.1-1.2_2024-3-5-9-7-2 (2)"));

    // Date parts without leading zeros.
    EXPECT_EQ(piecesFolderName({QStringLiteral("12"), QStringLiteral("13"), QStringLiteral("14")},
                               QDateTime(QDate(2024, 3, 5), QTime(9, 7, 2))),
              QStringLiteral("Pieces 12-13-14_2024-3-5-9-7-2"));
}

// ---- links, files of the same run, long names --------------------------------

namespace {

// A link in the way of a name the run makes: the output, a piece or the
// pieces folder. The link and what it points at stay as they were; the run
// takes the next free name and says so.
struct LinkCase
{
    const char *label;
    enum Where { Output, Piece, PiecesFolder } where;
    bool live;
};

// Test names and failures show the case by its label.
void PrintTo(const LinkCase &c, std::ostream *os)
{
    *os << c.label;
}

class LinkInTheWay : public StampingRunTest, public ::testing::WithParamInterface<LinkCase>
{
};

TEST_P(LinkInTheWay, IsLeftAloneAndTheNextFreeNameIsTaken)
{
    const LinkCase &c = GetParam();
    QTemporaryDir outside;
    const QString victim = outside.filePath(QStringLiteral("victim.txt"));
    const QString victimFolder = outside.filePath(QStringLiteral("folder"));
    QFile v(victim);
    ASSERT_TRUE(v.open(QIODevice::WriteOnly));
    v.write("victim");
    v.close();
    ASSERT_TRUE(QDir().mkdir(victimFolder));
    const QString target = !c.live ? outside.filePath(QStringLiteral("none.pdf"))
                           : c.where == LinkCase::PiecesFolder ? victimFolder
                                                               : victim;
    QStringList links;
    auto placeLink = [&](const QString &at) {
        ASSERT_TRUE(QFile::link(target, at)) << at.toStdString();
        links.append(at);
    };

    QString in;
    switch (c.where) {
    case LinkCase::Output:
        settings().fl_add = true;
        in = source(1);
        placeLink(dest.filePath(QStringLiteral("12 - x.pdf")));
        break;
    case LinkCase::Piece:
        // The link appears in the new pieces folder as the first piece is
        // written.
        host.pageList = true;
        host.pages = QStringLiteral("1-3#d");
        in = source(4);
        calls.beforePieceWrite = [&](const QString &piece) {
            const QStringList folders = QDir(dest.path()).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
            if (QFileInfo(piece).fileName() == QStringLiteral("Piece 12.pdf") && folders.size() == 1)
                placeLink(QDir(dest.filePath(folders[0])).filePath(QStringLiteral("Piece 13.pdf")));
        };
        break;
    case LinkCase::PiecesFolder: {
        // The folder's name holds the second the stamped file was made, which
        // the run is told here.
        host.pageList = true;
        host.pages = QStringLiteral("1-2#d");
        const QDateTime made(QDate(2024, 3, 5), QTime(9, 7, 2));
        calls.creationTime = [made](const QString &) { return made; };
        placeLink(dest.filePath(piecesFolderName({QStringLiteral("12"), QStringLiteral("13")}, made)));
        in = source(2);
        break;
    }
    }

    const StampRunResult r = run(in);
    calls.beforePieceWrite = nullptr;
    ASSERT_EQ(r.outcome, StampRunResult::Outcome::Stamped);
    ASSERT_FALSE(links.isEmpty());

    // The links, and what they point at, are as they were.
    for (const QString &link : links) {
        EXPECT_TRUE(QFileInfo(link).isSymLink()) << link.toStdString();
        EXPECT_EQ(QFileInfo(link).symLinkTarget(), target);
    }
    EXPECT_EQ(test::fileBytes(victim), QByteArray("victim"));
    EXPECT_TRUE(QDir(victimFolder).isEmpty());
    EXPECT_EQ(QDir(outside.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name),
              (QStringList{QStringLiteral("folder"), QStringLiteral("victim.txt")}));

    // What the run wrote is real files under free names, and the result says so.
    for (const QString &file : r.written) {
        EXPECT_FALSE(QFileInfo(file).isSymLink()) << file.toStdString();
        EXPECT_GE(test::pdfPageCount(file), 1) << file.toStdString();
    }
    switch (c.where) {
    case LinkCase::Output:
        EXPECT_EQ(r.written, QStringList{dest.filePath(QStringLiteral("12 - x (2).pdf"))});
        EXPECT_TRUE(host.result.contains(
            takenNote(QStringLiteral("12 - x.pdf"), QStringLiteral("12 - x (2).pdf"))))
            << host.result.toStdString();
        break;
    case LinkCase::Piece:
        ASSERT_EQ(r.written.size(), 3);
        EXPECT_EQ(QFileInfo(r.written[2]).fileName(), QStringLiteral("Piece 13 (2).pdf"));
        EXPECT_EQ(test::pdfPageCount(r.written[2]), 2);
        EXPECT_TRUE(host.result.contains(
            takenNote(QStringLiteral("Piece 13.pdf"), QStringLiteral("Piece 13 (2).pdf"))))
            << host.result.toStdString();
        break;
    case LinkCase::PiecesFolder: {
        ASSERT_EQ(r.written.size(), 3);
        const QFileInfo folder(QFileInfo(r.written[1]).path());
        EXPECT_FALSE(folder.isSymLink());
        EXPECT_TRUE(folder.fileName().endsWith(QStringLiteral(" (2)"))) << folder.fileName().toStdString();
        EXPECT_TRUE(host.result.contains(takenNote(folder.fileName().chopped(4), folder.fileName())))
            << host.result.toStdString();
        break;
    }
    }
}

INSTANTIATE_TEST_SUITE_P(Table, LinkInTheWay,
                         ::testing::Values(LinkCase{"liveLinkAtTheOutput", LinkCase::Output, true},
                                           LinkCase{"danglingLinkAtTheOutput", LinkCase::Output, false},
                                           LinkCase{"liveLinkAtAPiece", LinkCase::Piece, true},
                                           LinkCase{"danglingLinkAtAPiece", LinkCase::Piece, false},
                                           LinkCase{"liveLinkAtThePiecesFolder", LinkCase::PiecesFolder, true},
                                           LinkCase{"danglingLinkAtThePiecesFolder", LinkCase::PiecesFolder,
                                                    false}),
                         [](const ::testing::TestParamInfo<LinkCase> &info) {
                             return std::string(info.param.label);
                         });

// Two files whose names meet. In one drop or list run (one memory) the
// later never replaces the earlier: it takes the next free name, with the
// note. Runs of their own replace as before.
struct MeetingCase
{
    const char *label;
    const char *pattern;
    bool fl_add;
    bool firstNamedAfterItsRange; // the first has 2 pages, numbered one by one
    const char *firstSource;      // in the sources folder; 2 pages or 1
    const char *secondSource;
    int secondPages;
    bool oneRun;
    std::vector<std::pair<const char *, int>> expected; // name, pages
    const char *noteWanted; // "" when the second file gets its name
};

// Test names and failures show the case by its label.
void PrintTo(const MeetingCase &c, std::ostream *os)
{
    *os << c.label;
}

class NamesThatMeet : public StampingRunTest, public ::testing::WithParamInterface<MeetingCase>
{
};

TEST_P(NamesThatMeet, TheLaterFileOfOneRunTakesAFreeName)
{
    const MeetingCase &c = GetParam();
    settings().name_template = QString::fromUtf8(c.pattern);
    settings().fl_add = c.fl_add;
    if (c.firstNamedAfterItsRange)
        nameAfterTheRange();
    settings().fl_add = c.fl_add;
    ASSERT_TRUE(QDir(src.path()).mkpath(QStringLiteral("other")));
    const QString first = source(c.firstNamedAfterItsRange ? 2 : 1, QString::fromUtf8(c.firstSource));
    const QString second = source(c.secondPages, QString::fromUtf8(c.secondSource));

    session.startRun();
    auto stamp = [&](const QString &path) {
        return c.oneRun ? runInRun(path) : run(path);
    };
    const StampRunResult a = stamp(first);
    ASSERT_EQ(a.outcome, StampRunResult::Outcome::Stamped);
    const StampRunResult b = stamp(second);
    ASSERT_EQ(b.outcome, StampRunResult::Outcome::Stamped);

    QStringList names;
    for (const auto &[name, pages] : c.expected) {
        names.append(QString::fromUtf8(name));
        EXPECT_EQ(test::pdfPageCount(dest.filePath(names.back())), pages) << name;
    }
    names.sort();
    EXPECT_EQ(destEntries(), names);
    if (*c.noteWanted) {
        ASSERT_EQ(b.written.size(), 1);
        EXPECT_TRUE(host.result.contains(
            takenNote(QString::fromUtf8(c.noteWanted), QFileInfo(b.written[0]).fileName())))
            << host.result.toStdString();
    } else {
        EXPECT_FALSE(host.result.contains(QStringLiteral("already exists"))) << host.result.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, NamesThatMeet,
    ::testing::Values(
        MeetingCase{"oneFixedPattern", "Stamped", true, false, "a.pdf", "b.pdf", 3, true,
                    {{"Stamped.pdf", 1}, {"Stamped (2).pdf", 3}}, "Stamped.pdf"},
        MeetingCase{"oneSourceNameFromTwoFolders", "#f", false, false, "x.pdf", "other/x.pdf", 3, true,
                    {{"x.pdf", 1}, {"x (2).pdf", 3}}, "x.pdf"},
        // "x.pdf" became "x to 13.pdf", which the second file's name is.
        MeetingCase{"theRangeNameOfTheFirst", "#f", true, true, "x.pdf", "other/x to 13.pdf", 1, true,
                    {{"x to 13.pdf", 2}, {"x to 13 (2).pdf", 1}}, "x to 13.pdf"},
        MeetingCase{"anEarlierRunsFileIsReplaced", "Stamped", true, false, "a.pdf", "b.pdf", 3, false,
                    {{"Stamped.pdf", 3}}, ""}),
    [](const ::testing::TestParamInfo<MeetingCase> &info) { return std::string(info.param.label); });

namespace {

// Whether `observer`, another Quillet, knows the file at `path` by its name
// as FUSE exFAT shows it to a program that looks in another spelling: with
// an inode number of its own.
bool listedInAnotherSpelling(const RunningWriters &observer, const QString &path)
{
    FileIdentity elsewhere = lookAt(path).identity;
    elsewhere.inode += 1000003;
    const QFileInfo name(path);
    return observer.writtenByAnother(
        elsewhere, QFile::encodeName(name.absolutePath() + QLatin1Char('/') + name.fileName().toUpper()));
}

} // namespace

// Another program takes the name between the look that chose it and the
// write that claims it, whatever that look found there: its file stays as
// it put it, the stamped copy takes the next free name and says so, and no
// name is reported twice. The name it takes is listed before it shows it.
struct MeanwhileCase
{
    const char *label;
    enum Found { Nothing, EarlierFile, Link, ThisRunsFile } found;
    const char *chosen;   // the name the look chose, which is taken meanwhile
    const char *expected; // the name the copy gets
};

void PrintTo(const MeanwhileCase &c, std::ostream *os)
{
    *os << c.label;
}

class TakenBetweenLookAndClaim : public StampingRunTest, public ::testing::WithParamInterface<MeanwhileCase>
{
};

TEST_P(TakenBetweenLookAndClaim, TheirFileStaysAndTheCopyTakesTheNextName)
{
    const MeanwhileCase &c = GetParam();
    settings().fl_add = true;
    settings().name_template = QStringLiteral("Stamped");
    session.startRun();
    QStringList reported;
    switch (c.found) {
    case MeanwhileCase::Nothing:
        break;
    case MeanwhileCase::EarlierFile: {
        QFile older(dest.filePath(QStringLiteral("Stamped.pdf")));
        ASSERT_TRUE(older.open(QIODevice::WriteOnly));
        older.write("an earlier run's");
        break;
    }
    case MeanwhileCase::Link:
        ASSERT_TRUE(QFile::link(src.filePath(QStringLiteral("nowhere")), dest.filePath(QStringLiteral("Stamped.pdf"))));
        break;
    case MeanwhileCase::ThisRunsFile: {
        const StampRunResult first = runInRun(source(1, QStringLiteral("first.pdf")));
        ASSERT_EQ(first.outcome, StampRunResult::Outcome::Stamped);
        reported += first.written;
        break;
    }
    }
    const QString chosen = dest.filePath(QString::fromUtf8(c.chosen));
    std::timespec later{};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &later);
    later.tv_sec += 100000;
    const RunningWriters observer(RunningWriters::openFolderFromEnvironment(), later);
    QStringList unlisted;
    calls.afterNamed = [&](const QString &path) {
        if (!listedInAnotherSpelling(observer, path))
            unlisted.append(path);
    };
    calls.beforeWrite = [&] {
        // A new file renamed into place, as a careful program does.
        QFile theirs(dest.filePath(QStringLiteral("theirs.tmp")));
        ASSERT_TRUE(theirs.open(QIODevice::WriteOnly));
        theirs.write("another program's");
        theirs.close();
        ASSERT_EQ(::rename(QFile::encodeName(theirs.fileName()).constData(), QFile::encodeName(chosen).constData()), 0);
    };
    const StampRunResult r = runInRun(source(2, QStringLiteral("second.pdf")));
    calls.beforeWrite = nullptr;
    calls.afterNamed = nullptr;
    EXPECT_EQ(unlisted, QStringList());
    ASSERT_EQ(r.outcome, StampRunResult::Outcome::Stamped);
    ASSERT_EQ(r.written.size(), 1);
    EXPECT_EQ(QFileInfo(r.written[0]).fileName(), QString::fromUtf8(c.expected));
    EXPECT_EQ(test::pdfPageCount(r.written[0]), 2);
    EXPECT_EQ(test::fileBytes(chosen), QByteArray("another program's"));
    EXPECT_TRUE(host.result.contains(QStringLiteral("already exists"))) << host.result.toStdString();
    reported += r.written;
    EXPECT_EQ(QSet<QString>(reported.begin(), reported.end()).size(), reported.size())
        << reported.join(QLatin1Char(' ')).toStdString();
    for (const QString &name : destEntries())
        EXPECT_FALSE(name.contains(QStringLiteral("quillet-temporary"))) << name.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Table, TakenBetweenLookAndClaim,
    ::testing::Values(MeanwhileCase{"aFreeName", MeanwhileCase::Nothing, "Stamped.pdf", "Stamped (2).pdf"},
                      MeanwhileCase{"anEarlierFileReplacedByAnother", MeanwhileCase::EarlierFile, "Stamped.pdf",
                                    "Stamped (2).pdf"},
                      MeanwhileCase{"theFreeNameBesideALink", MeanwhileCase::Link, "Stamped (2).pdf",
                                    "Stamped (3).pdf"},
                      MeanwhileCase{"theFreeNameBesideThisRunsFile", MeanwhileCase::ThisRunsFile,
                                    "Stamped (2).pdf", "Stamped (3).pdf"}),
    [](const ::testing::TestParamInfo<MeanwhileCase> &info) { return std::string(info.param.label); });

// Names past the file system's limit are shortened predictably and the run
// goes through.
struct LongNameCase
{
    const char *label;
    QString sourceName;
    int pages;
    const char *pattern;
    const char *number;
    const char *pageList;     // "" for none
    bool namedAfterItsRange;
    QString expectedName;     // of the stamped file
    const char *folderStart;  // "" when no pieces folder
    int pieces;
};

// Test names and failures show the case by its label.
void PrintTo(const LongNameCase &c, std::ostream *os)
{
    *os << c.label;
}

class LongNamesInARun : public StampingRunTest, public ::testing::WithParamInterface<LongNameCase>
{
};

TEST_P(LongNamesInARun, AreShortenedAndTheRunGoesThrough)
{
    const LongNameCase &c = GetParam();
    settings().name_template = QString::fromUtf8(c.pattern);
    settings().fl_add = true;
    if (c.namedAfterItsRange)
        nameAfterTheRange();
    if (*c.pageList) {
        host.pageList = true;
        host.pages = QString::fromUtf8(c.pageList);
    }
    setNumber(QString::fromUtf8(c.number));
    const StampRunResult r = run(source(c.pages, c.sourceName));
    ASSERT_EQ(r.outcome, StampRunResult::Outcome::Stamped);
    ASSERT_FALSE(r.written.isEmpty());
    EXPECT_EQ(QFileInfo(r.written[0]).fileName(), c.expectedName);
    for (const QString &entry : destEntries())
        for (const QString &part : entry.split(QLatin1Char('/'))) {
            EXPECT_LE(fileNameBytes(part), kFileNameMaxBytes) << part.toStdString();
            EXPECT_EQ(QString::fromUtf8(part.toUtf8()), part);
        }
    const QStringList folders = QDir(dest.path()).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    if (*c.folderStart) {
        ASSERT_EQ(folders.size(), 1);
        EXPECT_TRUE(folders[0].startsWith(QString::fromUtf8(c.folderStart))) << folders[0].toStdString();
        EXPECT_EQ(QDir(dest.filePath(folders[0])).entryList(QDir::Files).size(), c.pieces);
        EXPECT_EQ(r.written.size(), 1 + c.pieces);
    } else {
        EXPECT_TRUE(folders.isEmpty());
    }
}

const QString kName240 = QString(236, QLatin1Char('a')) + QStringLiteral(".pdf");
const QString kAccents254 = QString(125, QChar(0x00E9)) + QStringLiteral(".pdf");

INSTANTIATE_TEST_SUITE_P(
    Table, LongNamesInARun,
    ::testing::Values(
        // One-page pieces 100 to 179: the folder keeps the first and the last.
        LongNameCase{"piecesFolderOf80Pieces", QStringLiteral("x.pdf"), 80, "#f", "100", "1+1#d", false,
                     QStringLiteral("x.pdf"), "Pieces 100-179_", 80},
        // "Piece  12 to 13 - " takes 18 bytes and ".pdf" 4: 233 are left of
        // the source's name.
        LongNameCase{"rangeNameOfA240ByteSourceName", kName240, 2, "Piece  #x - #f", "12", "", true,
                     QStringLiteral("Piece  12 to 13 - ") + QString(233, QLatin1Char('a')) +
                         QStringLiteral(".pdf"),
                     "", 0},
        // "12 - " and ".pdf" take 9 bytes: 123 two-byte letters are left.
        LongNameCase{"twoByteLettersCutWhole", kAccents254, 1, "#x - #f", "12", "", false,
                     QStringLiteral("12 - ") + QString(123, QChar(0x00E9)) + QStringLiteral(".pdf"), "", 0}),
    [](const ::testing::TestParamInfo<LongNameCase> &info) { return std::string(info.param.label); });

// A document number so long that the range name ("first to last") cannot
// hold both numbers: the file keeps its first name and the run says why;
// a range name that fits keeps both numbers whole and the extension. Never
// a hidden name, never one without ".pdf".
TEST_F(StampingRunTest, ARangeOfLongNumbersIsNeverCut)
{
    struct Case
    {
        int digits;
        bool ranged;      // named after its range
        const char *stem; // what is left of the source's name
    };
    // "#x - #f" and "x.pdf": the first name takes the number and 8 bytes;
    // the range name the two numbers and 12, of which the source's name
    // gives way first.
    for (const Case c : {Case{120, true, "x"}, Case{122, true, ""}, Case{123, false, "x"},
                         Case{240, false, "x"}, Case{247, false, "x"}}) {
        SCOPED_TRACE(c.digits);
        QDir(dest.path()).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(dest.path()));
        nameAfterTheRange();
        const QString first = QStringLiteral("1") + QString(c.digits - 1, QLatin1Char('0'));
        const QString last = QStringLiteral("1") + QString(c.digits - 2, QLatin1Char('0')) + QStringLiteral("1");
        setNumber(first);
        const StampRunResult r = run(source(2));
        ASSERT_EQ(r.outcome, StampRunResult::Outcome::Stamped);
        const QString stem = QString::fromLatin1(c.stem);
        const QString expected = c.ranged ? first + QStringLiteral(" to ") + last + QStringLiteral(" - ") + stem +
                                                QStringLiteral(".pdf")
                                          : first + QStringLiteral(" - x.pdf");
        EXPECT_EQ(r.written, QStringList{dest.filePath(expected)});
        EXPECT_EQ(test::pdfPageCount(r.written.value(0)), 2);
        EXPECT_EQ(host.result.contains(QStringLiteral("do not fit in one file name")), !c.ranged)
            << host.result.toStdString();
        EXPECT_EQ(host.data[0], QStringLiteral("1") + QString(c.digits - 2, QLatin1Char('0')) + QStringLiteral("2"));
    }
}

// A number that no file name can hold whole is bad input: the output is
// refused with a message before anything is written, never named with
// another number; so are pieces and a pieces folder (with the longest date
// it can hold) that cannot hold theirs, and a " (k)" that could only cut
// into the number. Uncounted, like every refusal.
struct TooLongCase
{
    const char *label;
    const char *pattern;
    int digits;
    const char *pageList; // "" for none
    int filesBefore;      // stamped before under the same name, in the same run
    bool takenAtTheWrite = false; // another program takes the name just before the write
};

void PrintTo(const TooLongCase &c, std::ostream *os)
{
    *os << c.label;
}

class NumberTooLong : public StampingRunTest, public ::testing::WithParamInterface<TooLongCase>
{
};

TEST_P(NumberTooLong, IsRefusedBeforeAnythingIsWritten)
{
    const TooLongCase &c = GetParam();
    settings().fl_add = true;
    settings().name_template = QString::fromUtf8(c.pattern);
    if (*c.pageList) {
        host.pageList = true;
        host.pages = QString::fromUtf8(c.pageList);
    }
    const QString number = QStringLiteral("1") + QString(c.digits - 1, QLatin1Char('0'));
    session.startRun();
    QStringList before;
    for (int i = 0; i < c.filesBefore; ++i) {
        setNumber(number);
        const StampRunResult earlier = runInRun(source(1, QStringLiteral("e%1.pdf").arg(i)));
        ASSERT_EQ(earlier.outcome, StampRunResult::Outcome::Stamped);
        for (const QString &f : earlier.written)
            EXPECT_TRUE(QFileInfo(f).fileName().contains(number)) << "a name with the number whole";
    }
    before = destEntries();
    programValues().list_of_pieces.clear();
    host.result = QStringLiteral("instructions");
    setNumber(number);
    if (c.takenAtTheWrite) {
        const QString name = number + QStringLiteral(".pdf");
        calls.beforeWrite = [this, name] {
            QFile theirs(dest.filePath(name));
            ASSERT_TRUE(theirs.open(QIODevice::WriteOnly));
            theirs.write("another program's");
        };
        before.append(name);
        // The write fails (the library's dialog), then the run says why.
        scripted.expectCaution(Platform::CautionAnswer::Action);
    }
    scripted.expectMessage(QStringLiteral("The number does not fit whole in a file name"));
    const StampRunResult r = runInRun(source(2));
    calls.beforeWrite = nullptr;
    EXPECT_NE(r.outcome, StampRunResult::Outcome::Stamped);
    EXPECT_TRUE(r.written.isEmpty());
    EXPECT_EQ(destEntries(), before) << "nothing written, nothing left";
    EXPECT_EQ(host.data[0], number);
    EXPECT_EQ(host.result, QStringLiteral("instructions"));
    EXPECT_TRUE(programValues().list_of_pieces.isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Table, NumberTooLong,
    ::testing::Values(
        // "#x - #f": nothing of the source's name left, the number still
        // does not fit.
        TooLongCase{"aFirstNameLongerThanAFileNameCanBe", "#x - #f", 300, "", 0},
        TooLongCase{"aNumberAlone", "#x", 260, "", 0},
        // 251 digits and ".pdf" fill a name: a second file of that name
        // would need a " (2)" that cuts into the number.
        TooLongCase{"aCounterThatWouldCutTheNumber", "#x", 251, "", 1},
        TooLongCase{"aCounterAtTheWriteThatWouldCutTheNumber", "#x", 251, "", 0, true},
        // The stamped file's name fits ("#f"), its pieces' do not.
        TooLongCase{"thePieces", "#f", 250, "1-2#d", 0},
        // Each piece's name fits, the folder's with both numbers does not.
        TooLongCase{"thePiecesFolder", "#f", 120, "1-2#d", 0}),
    [](const ::testing::TestParamInfo<TooLongCase> &info) { return std::string(info.param.label); });

// Names at the file-name limit and one byte past it, made only of what
// never gives way (numbers, the pattern's own text, the counter and the
// extension): the output's name, its " (2)", the range name, its " (2)",
// and the pieces folder's name (which holds every number while it fits,
// else the first and the last, and refuses the output when those do not
// fit). 254 and 255 bytes are used whole; 256 never is.
struct NameLengthCase
{
    const char *label;
    const char *pattern;
    QString number;
    int pages;
    const char *pageList; // "" for none
    bool ranged;          // every page numbered one by one, named after its range
    bool firstNameTaken;  // a link at the first name: the output gets " (2)"
    QString tested;       // the name the row is about
    int bytes;            // its length
    QString expected;     // the stamped file's final name; empty: refused
    QString folder = {};  // the pieces folder's name; empty: none
    bool rangeNote = false; // the range did not fit: the file keeps its first name
};

void PrintTo(const NameLengthCase &c, std::ostream *os)
{
    *os << c.label;
}

class NameLengths : public StampingRunTest, public ::testing::WithParamInterface<NameLengthCase>
{
};

TEST_P(NameLengths, AtTheLimitAreUsedWholeAndPastItNever)
{
    const NameLengthCase &c = GetParam();
    ASSERT_EQ(fileNameBytes(c.tested), c.bytes) << "the row is about the length it names";
    settings().fl_add = true;
    if (c.ranged)
        nameAfterTheRange();
    settings().name_template = QString::fromUtf8(c.pattern);
    if (*c.pageList) {
        host.pageList = true;
        host.pages = QString::fromUtf8(c.pageList);
    }
    calls.creationTime = [](const QString &) { return QDateTime(QDate(9999, 12, 31), QTime(23, 59, 59)); };
    const QString in = source(c.pages);
    if (c.firstNameTaken) {
        const QString first = c.number + QString::fromUtf8(c.pattern).mid(2) + QStringLiteral(".pdf");
        ASSERT_TRUE(QFile::link(in, dest.filePath(first)));
    }
    const QStringList before = destEntries();
    setNumber(c.number);
    if (c.expected.isEmpty())
        scripted.expectMessage(QStringLiteral("The number does not fit whole in a file name"));
    const StampRunResult r = run(in);

    if (c.expected.isEmpty()) {
        EXPECT_NE(r.outcome, StampRunResult::Outcome::Stamped);
        EXPECT_EQ(destEntries(), before) << "nothing written, nothing left";
        EXPECT_EQ(host.data[0], c.number);
        return;
    }
    ASSERT_EQ(r.outcome, StampRunResult::Outcome::Stamped);
    ASSERT_FALSE(r.written.isEmpty());
    EXPECT_EQ(QFileInfo(r.written[0]).fileName(), c.expected);
    EXPECT_EQ(test::pdfPageCount(r.written[0]), c.pages);
    EXPECT_EQ(host.result.contains(QStringLiteral("do not fit in one file name")), c.rangeNote)
        << host.result.toStdString();
    const QStringList folders = QDir(dest.path()).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    if (c.folder.isEmpty()) {
        EXPECT_TRUE(folders.isEmpty());
    } else {
        EXPECT_EQ(folders, QStringList{c.folder});
        EXPECT_EQ(r.written.size(), 1 + c.pages);
    }
}

// "1" and `zeros` - 1 zeros, then `end`.
QString ten(int zeros, const char *end = "0")
{
    return QStringLiteral("1") + QString(zeros - 1, QLatin1Char('0')) + QString::fromLatin1(end);
}
QString nines(int count, const char *end = "")
{
    return QString(count, QLatin1Char('9')) + QString::fromLatin1(end);
}
const QString kLatestDate = QStringLiteral("_9999-12-31-23-59-59");

INSTANTIATE_TEST_SUITE_P(
    Table, NameLengths,
    ::testing::Values(
        // "#x": the number and ".pdf".
        NameLengthCase{"output254", "#x", ten(249), 1, "", false, false, ten(249) + ".pdf", 254, ten(249) + ".pdf"},
        NameLengthCase{"output255", "#x", ten(250), 1, "", false, false, ten(250) + ".pdf", 255, ten(250) + ".pdf"},
        NameLengthCase{"output256", "#x", ten(251), 1, "", false, false, ten(251) + ".pdf", 256, ""},
        // The number, " (2)" and ".pdf".
        NameLengthCase{"outputCounted254", "#x", ten(245), 1, "", false, true, ten(245) + " (2).pdf", 254,
                       ten(245) + " (2).pdf"},
        NameLengthCase{"outputCounted255", "#x", ten(246), 1, "", false, true, ten(246) + " (2).pdf", 255,
                       ten(246) + " (2).pdf"},
        NameLengthCase{"outputCounted256", "#x", ten(247), 1, "", false, true, ten(247) + " (2).pdf", 256, ""},
        // The first number, " to ", the last and ".pdf" ("#x_": one byte
        // more); past the limit, the file keeps its first name.
        NameLengthCase{"range254", "#x", ten(122), 2, "", true, false, ten(122) + " to " + ten(122, "1") + ".pdf",
                       254, ten(122) + " to " + ten(122, "1") + ".pdf"},
        NameLengthCase{"range255", "#x_", ten(122), 2, "", true, false,
                       ten(122) + "_ to " + ten(122, "1") + ".pdf", 255,
                       ten(122) + "_ to " + ten(122, "1") + ".pdf"},
        NameLengthCase{"range256", "#x", ten(123), 2, "", true, false, ten(123) + " to " + ten(123, "1") + ".pdf",
                       256, ten(123) + ".pdf", {}, true},
        NameLengthCase{"rangeCounted254", "#x", ten(120), 2, "", true, true,
                       ten(120) + " to " + ten(120, "1") + " (2).pdf", 254,
                       ten(120) + " to " + ten(120, "1") + " (2).pdf"},
        NameLengthCase{"rangeCounted255", "#x_", ten(120), 2, "", true, true,
                       ten(120) + "_ to " + ten(120, "1") + " (2).pdf", 255,
                       ten(120) + "_ to " + ten(120, "1") + " (2).pdf"},
        NameLengthCase{"rangeCounted256", "#x", ten(121), 2, "", true, true,
                       ten(121) + " to " + ten(121, "1") + " (2).pdf", 256, ten(121) + " (2).pdf", {}, true},
        // "Pieces ", the numbers joined by "-", and the date; the pieces
        // are never refused before their folder is.
        NameLengthCase{"piecesFolder254", "#f", ten(112), 2, "1-2#d", false, false,
                       "Pieces " + ten(112) + "-" + ten(112, "1") + kLatestDate, 254, "x.pdf",
                       "Pieces " + ten(112) + "-" + ten(112, "1") + kLatestDate},
        NameLengthCase{"piecesFolder255", "#f", nines(113), 2, "1-2#d", false, false,
                       "Pieces " + nines(113) + "-" + ten(113) + kLatestDate, 255, "x.pdf",
                       "Pieces " + nines(113) + "-" + ten(113) + kLatestDate},
        NameLengthCase{"piecesFolder256", "#f", ten(113), 2, "1-2#d", false, false,
                       "Pieces " + ten(113) + "-" + ten(113, "1") + kLatestDate, 256, ""},
        NameLengthCase{"piecesFolderOfThree254", "#f", ten(74), 3, "1-2-3#d", false, false,
                       "Pieces " + ten(74) + "-" + ten(74, "1") + "-" + ten(74, "2") + kLatestDate, 254, "x.pdf",
                       "Pieces " + ten(74) + "-" + ten(74, "1") + "-" + ten(74, "2") + kLatestDate},
        NameLengthCase{"piecesFolderOfThree255", "#f", nines(74, "8"), 3, "1-2-3#d", false, false,
                       "Pieces " + nines(74, "8") + "-" + nines(75) + "-" + ten(75) + kLatestDate, 255, "x.pdf",
                       "Pieces " + nines(74, "8") + "-" + nines(75) + "-" + ten(75) + kLatestDate},
        // Past the limit with all three: the first and the last.
        NameLengthCase{"piecesFolderOfThree256", "#f", nines(75), 3, "1-2-3#d", false, false,
                       "Pieces " + nines(75) + "-" + ten(75) + "-" + ten(75, "1") + kLatestDate, 256, "x.pdf",
                       "Pieces " + nines(75) + "-" + ten(75, "1") + kLatestDate}),
    [](const ::testing::TestParamInfo<NameLengthCase> &info) { return std::string(info.param.label); });

// The pieces folder or the range name cannot be made: the stamped file is
// whole, so it stays under its first name; the message gives the system's
// reason. Uncounted, like every failure.
struct KeptCase
{
    const char *label;
    bool pieces;
    const char *message;
    const char *firstName;
};

// Test names and failures show the case by its label.
void PrintTo(const KeptCase &c, std::ostream *os)
{
    *os << c.label;
}

class FinishingFails : public StampingRunTest, public ::testing::WithParamInterface<KeptCase>
{
};

TEST_P(FinishingFails, KeepsTheStampedFileUnderItsFirstName)
{
    const KeptCase &c = GetParam();
    if (c.pieces) {
        host.pageList = true;
        host.pages = QStringLiteral("1-3#d");
    } else {
        nameAfterTheRange();
    }
    const QString in = source(4);
    // Once the stamped file is written, the destination takes nothing new.
    std::unique_ptr<test::ReadOnlyFolder> readOnly;
    const QString kept = dest.filePath(QString::fromUtf8(c.firstName));
    calls.afterWrite = [&] {
        if (!readOnly && QFileInfo::exists(kept))
            readOnly = std::make_unique<test::ReadOnlyFolder>(dest.path());
    };
    scripted.expectMessage(QString::fromUtf8(c.message));
    const StampRunResult r = run(in);
    calls.afterWrite = nullptr;
    ASSERT_TRUE(readOnly);
    if (!readOnly->works()) {
        scripted.verify();
        GTEST_SKIP() << "the folder cannot be made read-only here";
    }
    readOnly.reset();

    EXPECT_EQ(r.outcome, StampRunResult::Outcome::Failed);
    EXPECT_TRUE(r.written.isEmpty());
    EXPECT_EQ(destEntries(), QStringList{QString::fromUtf8(c.firstName)});
    EXPECT_EQ(pageNumbers(kept, 4)[0], QStringLiteral("12"));
    ASSERT_FALSE(scripted.shownTexts.isEmpty());
    const QString message = scripted.shownTexts.back();
    EXPECT_TRUE(message.contains(qt_error_string(EPERM)) || message.contains(qt_error_string(EACCES)))
        << message.toStdString();
    EXPECT_TRUE(message.contains(QStringLiteral("kept under its first name: ") + kept))
        << message.toStdString();
    EXPECT_EQ(host.data[0], QStringLiteral("12"));
    EXPECT_EQ(host.result, QStringLiteral("instructions"));
    EXPECT_EQ(session.find(lookAt(kept).identity), WrittenFiles::Finding::ThisRunsFile)
        << "a later file of the run will not replace it";
}

INSTANTIATE_TEST_SUITE_P(
    Table, FinishingFails,
    ::testing::Values(KeptCase{"thePiecesFolder", true, "The folder of the pieces could not be created",
                               "x.pdf"},
                      KeptCase{"theRangeName", false, "could not be renamed", "12 - x.pdf"}),
    [](const ::testing::TestParamInfo<KeptCase> &info) { return std::string(info.param.label); });

// A name that is not valid in the system's encoding reaches the program
// altered, by every road: the file is said to have a name that cannot be
// read, not to be missing.
struct UnreadableCase
{
    const char *label;
    std::function<QString(const QByteArray &)> arrive;
};

// Test names and failures show the case by its label.
void PrintTo(const UnreadableCase &c, std::ostream *os)
{
    *os << c.label;
}

class UnreadableName : public StampingRunTest, public ::testing::WithParamInterface<UnreadableCase>
{
};

TEST_P(UnreadableName, IsToldAsSuch)
{
    const QByteArray raw = QFile::encodeName(src.path()) + "/caf\xe9 r\xe9sum\xe9.pdf";
    const int fd = ::open(raw.constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    ASSERT_GE(fd, 0);
    ::close(fd);
    ASSERT_TRUE(test::makeNumberedPdf(src.filePath(QStringLiteral("x.pdf")), 1));
    const QByteArray made = QFile::encodeName(src.filePath(QStringLiteral("x.pdf")));
    ASSERT_EQ(::rename(made.constData(), raw.constData()), 0);

    const QString path = GetParam().arrive(raw);
    EXPECT_TRUE(hasUnreadableName(path));
    scripted.expectMessage(QStringLiteral("cannot be read"));
    EXPECT_EQ(run(path).outcome, StampRunResult::Outcome::Stopped);
    ASSERT_FALSE(scripted.shownTexts.isEmpty());
    EXPECT_TRUE(scripted.shownTexts.back().contains(QStringLiteral(".pdf")));
    EXPECT_FALSE(scripted.shownTexts.back().contains(QStringLiteral("No such file")));
    EXPECT_TRUE(destEntries().isEmpty());
    EXPECT_EQ(host.data[0], QStringLiteral("12"));
}

INSTANTIATE_TEST_SUITE_P(
    Table, UnreadableName,
    ::testing::Values(
        UnreadableCase{"commandLine", [](const QByteArray &raw) { return QFile::decodeName(raw); }},
        UnreadableCase{"dropOfAFileUrl",
                       [](const QByteArray &raw) {
                           const QString url = QStringLiteral("file://") +
                                               QString::fromLatin1(raw.toPercentEncoding("/"));
                           return QUrl(url).toLocalFile();
                       }},
        UnreadableCase{"dropOfADecodedPath",
                       [](const QByteArray &raw) {
                           return QUrl::fromLocalFile(QFile::decodeName(raw)).toLocalFile();
                       }}),
    [](const ::testing::TestParamInfo<UnreadableCase> &info) { return std::string(info.param.label); });

} // namespace

TEST(UnreadableNames, OnlyForANameThatWasAltered)
{
    QTemporaryDir dir;
    const QString there = dir.filePath(QStringLiteral("r\u00e9sum\u00e9.pdf"));
    ASSERT_TRUE(test::makeNumberedPdf(there, 1));
    EXPECT_FALSE(hasUnreadableName(there));
    EXPECT_FALSE(hasUnreadableName(dir.filePath(QStringLiteral("missing.pdf"))));
    EXPECT_FALSE(hasUnreadableName(QString()));
    EXPECT_TRUE(hasUnreadableName(dir.filePath(QStringLiteral("caf\ufffd.pdf"))));
}

TEST_F(StampingRunTest, TheWrittenListNamesTheFinalFileAfterAReplaceAndARename)
{
    nameAfterTheRange();
    QFile older(dest.filePath(QStringLiteral("12 - x.pdf")));
    ASSERT_TRUE(older.open(QIODevice::WriteOnly));
    older.write("an earlier run's copy");
    older.close();
    const StampRunResult r = run(source(2));
    ASSERT_EQ(r.outcome, StampRunResult::Outcome::Stamped);
    EXPECT_EQ(r.written, QStringList{dest.filePath(QStringLiteral("12 to 13 - x.pdf"))});
    for (const QString &f : r.written)
        EXPECT_TRUE(QFileInfo::exists(f)) << f.toStdString();
    EXPECT_EQ(destEntries(), QStringList{QStringLiteral("12 to 13 - x.pdf")});
}

TEST(StampingNames, PiecesFolderOfManyNumbersKeepsTheFirstAndTheLast)
{
    QStringList numbers;
    for (int n = 100; n < 180; ++n)
        numbers.append(QString::number(n));
    const QDateTime when(QDate(2024, 3, 5), QTime(9, 7, 2));
    EXPECT_EQ(piecesFolderName(numbers, when), QStringLiteral("Pieces 100-179_2024-3-5-9-7-2"));
    EXPECT_EQ(piecesFolderName(numbers.mid(0, 3), when), QStringLiteral("Pieces 100-101-102_2024-3-5-9-7-2"));
    // Numbers too long even alone: they give way, the date stays.
    const QString huge(300, QLatin1Char('9'));
    const QString name = piecesFolderName({huge, huge}, when);
    EXPECT_EQ(fileNameBytes(name), kFileNameMaxBytes);
    EXPECT_TRUE(name.endsWith(QStringLiteral("_2024-3-5-9-7-2")));
}

// On a file system that lacks some of the system's ways the rules are the
// same: a free name is claimed, an older output is replaced, and this run's
// own file and another running program's file keep their names. Without the
// swap, an older output whose name another user's Quillet has locked is not
// replaced either: the copy takes the next name.
namespace {

enum class AtTheName { Nothing, OlderOutput, ThisRunsFile, AnotherProgramsFile, LockedOlderOutput };

struct WaysCase
{
    std::string name;
    FileSystemWays ways;
    AtTheName there;
};

void PrintTo(const WaysCase &c, std::ostream *os)
{
    *os << c.name;
}

std::vector<WaysCase> waysCases()
{
    const std::pair<const char *, FileSystemWays> ways[] = {
        {"everyWay", FileSystemWays{}},
        {"noSwap", FileSystemWays{true, false, true}},
        {"hardLinksOnly", FileSystemWays{false, true, true}},
        {"swapOnly", FileSystemWays{false, true, false}},
        {"noWayAtAll", FileSystemWays{false, false, false}},
    };
    const std::pair<const char *, AtTheName> theres[] = {
        {"aFreeName", AtTheName::Nothing},
        {"anOlderOutput", AtTheName::OlderOutput},
        {"thisRunsFile", AtTheName::ThisRunsFile},
        {"anotherProgramsFile", AtTheName::AnotherProgramsFile},
        {"anOlderOutputLockedByAnotherUser", AtTheName::LockedOlderOutput},
    };
    std::vector<WaysCase> cases;
    for (const auto &[wayName, way] : ways)
        for (const auto &[thereName, there] : theres)
            cases.push_back({std::string(wayName) + "_" + thereName, way, there});
    return cases;
}

class FileSystemWaysRun : public StampingRunTest, public ::testing::WithParamInterface<WaysCase>
{
};

std::timespec coarseNow()
{
    std::timespec t{};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &t);
    return t;
}

} // namespace

TEST_P(FileSystemWaysRun, EveryFileSystemFollowsTheSameRules)
{
    const WaysCase &c = GetParam();
    settings().fl_add = true;
    settings().name_template = QStringLiteral("same");
    const QString same = dest.filePath(QStringLiteral("same.pdf"));
    calls.ways = c.ways;
    session.startRun();
    // Another Quillet that runs: its own list beside this process's.
    std::unique_ptr<RunningWriters> other;
    QByteArray before;
    switch (c.there) {
    case AtTheName::Nothing:
        break;
    case AtTheName::OlderOutput:
    case AtTheName::AnotherProgramsFile:
    case AtTheName::LockedOlderOutput: {
        QFile f(same);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("not this run's");
        f.close();
        if (c.there == AtTheName::AnotherProgramsFile) {
            other = std::make_unique<RunningWriters>(RunningWriters::openFolderFromEnvironment(),
                                                     coarseNow());
            ASSERT_TRUE(other->available());
            other->noteCommitted(lookAt(same).identity);
        }
        if (c.there == AtTheName::LockedOlderOutput) {
            LockHolder otherUser = thisProcessAsHolder();
            otherUser.user += 1;
            QFile lock(dest.filePath(QFile::decodeName(lockNameFor("same.pdf"))));
            ASSERT_TRUE(lock.open(QIODevice::WriteOnly));
            lock.write(lockRecord(otherUser));
        }
        break;
    }
    case AtTheName::ThisRunsFile:
        ASSERT_EQ(runInRun(source(1, QStringLiteral("first.pdf"))).outcome,
                  StampRunResult::Outcome::Stamped);
        break;
    }
    if (QFileInfo::exists(same))
        before = test::fileBytes(same);

    const StampRunResult r = runInRun(source(2, QStringLiteral("second.pdf")));
    ASSERT_EQ(r.outcome, StampRunResult::Outcome::Stamped);
    const bool keepsItsName = c.there == AtTheName::ThisRunsFile || c.there == AtTheName::AnotherProgramsFile
                              || (c.there == AtTheName::LockedOlderOutput && !c.ways.exchange);
    const QString expected = keepsItsName ? dest.filePath(QStringLiteral("same (2).pdf")) : same;
    EXPECT_EQ(r.written, QStringList{expected});
    EXPECT_TRUE(test::pdfText(expected, 2).contains(QStringLiteral("Page 2")))
        << "the stamped copy of the second file, whole";
    if (keepsItsName) {
        EXPECT_EQ(test::fileBytes(same), before) << "the file that had the name keeps it";
    }
    QStringList left = destEntries();
    if (c.there == AtTheName::LockedOlderOutput) {
        EXPECT_TRUE(left.removeOne(QFile::decodeName(lockNameFor("same.pdf")))) << "the lock stays";
    }
    EXPECT_EQ(left, keepsItsName ? (QStringList{QStringLiteral("same (2).pdf"), QStringLiteral("same.pdf")})
                                 : QStringList{QStringLiteral("same.pdf")})
        << "nothing else, no temporary file";
}

INSTANTIATE_TEST_SUITE_P(Table, FileSystemWaysRun, ::testing::ValuesIn(waysCases()),
                         [](const ::testing::TestParamInfo<WaysCase> &info) { return info.param.name; });

// The session's record and the running-programs list hold each file of the
// run before its name shows it, and nothing the run reads back through a
// name is taken for its own: another program's entry put at the name right
// after the rename is neither reported as written nor removed by an undo,
// and the run says what became of its file.
namespace {

enum class Seam { StampedFile, RangeName, PiecesFolder, Piece };

struct SeamCase
{
    const char *name;
    Seam seam;
};

void PrintTo(const SeamCase &c, std::ostream *os)
{
    *os << c.name;
}

class TakenRightAfterItsName : public StampingRunTest, public ::testing::WithParamInterface<SeamCase>
{
};

} // namespace

TEST_P(TakenRightAfterItsName, IsNeverTakenForTheRunsOwn)
{
    const Seam seam = GetParam().seam;
    if (seam == Seam::RangeName) {
        nameAfterTheRange();
    } else if (seam == Seam::PiecesFolder || seam == Seam::Piece) {
        host.pageList = true;
        host.pages = QStringLiteral("1-2#d");
    }
    // Another Quillet that began later: it sees only what this one listed.
    std::timespec later = coarseNow();
    later.tv_sec += 100000;
    const RunningWriters observer(RunningWriters::openFolderFromEnvironment(), later);

    QString taken;
    QString stamped;
    FileIdentity theirs;
    int named = 0;
    calls.afterNamed = [&](const QString &path) {
        if (++named == 1)
            stamped = path;
        const EntryLook ours = lookAt(path);
        const bool isFolder = ours.kind == EntryLook::Kind::Folder;
        if (!isFolder) {
            EXPECT_EQ(session.find(ours.identity), WrittenFiles::Finding::ThisRunsFile)
                << path.toStdString();
            EXPECT_TRUE(observer.writtenByAnother(ours.identity))
                << "not listed for the other programs before its name showed it: "
                << path.toStdString();
            EXPECT_TRUE(listedInAnotherSpelling(observer, path))
                << "its name not listed before it showed it: " << path.toStdString();
        }
        const bool hooked = (seam == Seam::StampedFile && named == 1)
                            || (seam == Seam::RangeName && named == 2)
                            || (seam == Seam::PiecesFolder && isFolder)
                            || (seam == Seam::Piece && !isFolder
                                && QFileInfo(path).fileName().startsWith(QStringLiteral("Piece ")));
        if (!hooked || !taken.isEmpty())
            return;
        taken = path;
        const QString staged = dest.filePath(QStringLiteral("staged"));
        if (isFolder) {
            ASSERT_TRUE(QDir().mkdir(staged));
            // The split reads the stamped file through its handle, but the
            // run has lost it.
            ASSERT_TRUE(QFile::remove(stamped));
        } else {
            QFile f(staged);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write("another program's");
        }
        ASSERT_EQ(::rename(QFile::encodeName(staged).constData(), QFile::encodeName(path).constData()), 0);
        theirs = lookAt(path).identity;
    };
    scripted.expectMessage(QStringLiteral("removed or replaced by another program"));
    const StampRunResult r = run(source(2));
    calls.afterNamed = nullptr;

    ASSERT_FALSE(taken.isEmpty()) << "the seam was never reached";
    EXPECT_FALSE(r.written.contains(taken));
    EXPECT_NE(session.find(theirs), WrittenFiles::Finding::ThisRunsFile);
    const EntryLook there = lookAt(taken);
    EXPECT_NE(there.kind, EntryLook::Kind::Missing) << "another program's entry was removed";
    EXPECT_EQ(there.identity, theirs);
    // A run that lost a file has failed: nothing of it is left or counted.
    EXPECT_EQ(r.outcome, StampRunResult::Outcome::Failed);
    EXPECT_TRUE(r.written.isEmpty());
    EXPECT_EQ(host.data[0], QStringLiteral("12"));
    EXPECT_EQ(host.result, QStringLiteral("instructions"));
    for (const QString &entry : destEntries())
        EXPECT_TRUE(taken.endsWith(entry) || (seam == Seam::Piece && taken.contains(entry + QStringLiteral("/"))))
            << "left over: " << entry.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Seams, TakenRightAfterItsName,
                         ::testing::Values(SeamCase{"theStampedFile", Seam::StampedFile},
                                           SeamCase{"theRangeName", Seam::RangeName},
                                           SeamCase{"thePiecesFolder", Seam::PiecesFolder},
                                           SeamCase{"aPiece", Seam::Piece}),
                         [](const ::testing::TestParamInfo<SeamCase> &info) {
                             return std::string(info.param.name);
                         });

// A signal at each point of the range rename, through its seams: the
// stamped file is never left under a hidden name. Before it has its range
// name it goes back under its first name; once it has it, the older output
// that came out of the range name goes; the older output stays whole
// whenever the stamped file did not take its name.
namespace {

enum class RangePoint {
    InsideTheMoveAside,   // the stamped file is leaving its first name
    BeforeTheClaim,       // under its hidden name, the range name about to be claimed
    InsideTheSwap,        // the swap with the older output is under way
    AfterTheSwap,         // the older output came out, not yet checked
    BetweenLinkAndUnlink, // a claim by hard link of a free range name
    UnderTheLock,         // no swap: the rename over the older output is next
};

struct RangeSignalCase
{
    const char *label;
    RangePoint point;
    FileSystemWays ways;
    bool olderOutput;   // the range name holds an older output
    bool endsAtTheRange; // the stamped file ends at its range name (else at its first)
};

void PrintTo(const RangeSignalCase &c, std::ostream *os)
{
    *os << c.label;
}

class RangeRenameSignal : public StampingRunTest, public ::testing::WithParamInterface<RangeSignalCase>
{
};

FileSystemWays rangeWays(bool exclusiveRename, bool exchange)
{
    FileSystemWays ways;
    ways.exclusiveRename = exclusiveRename;
    ways.exchange = exchange;
    return ways;
}

} // namespace

TEST_P(RangeRenameSignal, LeavesNoFileUnderAHiddenName)
{
    const RangeSignalCase &c = GetParam();
    nameAfterTheRange();
    const QString first = dest.filePath(QStringLiteral("12 - x.pdf"));
    const QString range = dest.filePath(QStringLiteral("12 to 13 - x.pdf"));
    if (c.olderOutput) {
        QFile older(range);
        ASSERT_TRUE(older.open(QIODevice::WriteOnly));
        older.write("an older output");
    }
    const QString in = source(2);
    calls.ways = c.ways;
    const auto signal = [] { ::raise(SIGTERM); };
    switch (c.point) {
    case RangePoint::InsideTheMoveAside:
        calls.beforeRangeMove = [&](const QString &) { signal(); };
        break;
    case RangePoint::BeforeTheClaim:
        calls.beforeRangeRename = [&](const QString &) { signal(); };
        break;
    case RangePoint::InsideTheSwap:
        calls.rangeMoveHooks.checked = signal;
        break;
    case RangePoint::AfterTheSwap:
        calls.afterRangeSwap = [&](const QString &) { signal(); };
        break;
    case RangePoint::BetweenLinkAndUnlink:
        calls.rangeMoveHooks.linked = signal;
        break;
    case RangePoint::UnderTheLock:
        calls.rangeMoveHooks.underLock = signal;
        break;
    }
    const int end = test::runInChild({}, [&] {
        run(in);
        ADD_FAILURE() << "the signal did not end the child";
    });
    EXPECT_EQ(end, 128 + SIGTERM) << test::childEnd(end);
    const QString ours = c.endsAtTheRange ? range : first;
    QStringList expected{QFileInfo(ours).fileName()};
    if (c.olderOutput && !c.endsAtTheRange)
        expected.append(QFileInfo(range).fileName());
    expected.sort();
    EXPECT_EQ(destEntries(), expected);
    EXPECT_EQ(pageNumbers(ours, 2), (QStringList{"12", "13"}));
    if (c.olderOutput && !c.endsAtTheRange) {
        EXPECT_EQ(test::fileBytes(range), QByteArray("an older output"));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Points, RangeRenameSignal,
    ::testing::Values(
        RangeSignalCase{"insideTheMoveAside", RangePoint::InsideTheMoveAside, {}, true, false},
        RangeSignalCase{"beforeTheClaim", RangePoint::BeforeTheClaim, {}, true, false},
        RangeSignalCase{"insideTheSwap", RangePoint::InsideTheSwap, {}, true, false},
        RangeSignalCase{"afterTheSwap", RangePoint::AfterTheSwap, {}, true, true},
        RangeSignalCase{"betweenLinkAndUnlink", RangePoint::BetweenLinkAndUnlink, rangeWays(false, true), false,
                        true},
        RangeSignalCase{"withoutSwapUnderTheLock", RangePoint::UnderTheLock, rangeWays(true, false), true, false}),
    [](const ::testing::TestParamInfo<RangeSignalCase> &info) { return std::string(info.param.label); });

// Another program puts its file at the range name just before the swap,
// and the swap that would give it its name back fails: the stamped file has
// the range name and counts (written, in the run's record, the number
// advanced); the other file gets a " (k)" name of its own, and the user is
// told where.
TEST_F(StampingRunTest, ARangeNameWhoseSwapBackFailsKeepsTheStampedFileAndSaysWhereTheOtherWent)
{
    nameAfterTheRange();
    const QString range = dest.filePath(QStringLiteral("12 to 13 - x.pdf"));
    const QString other = dest.filePath(QStringLiteral("12 to 13 - x (2).pdf"));
    {
        QFile older(range);
        ASSERT_TRUE(older.open(QIODevice::WriteOnly));
        older.write("an older output");
    }
    calls.rangeMoveHooks.checked = [&] {
        const QString staged = src.filePath(QStringLiteral("staged"));
        QFile f(staged);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("another program's");
        f.close();
        ASSERT_EQ(::rename(QFile::encodeName(staged).constData(), QFile::encodeName(range).constData()), 0);
    };
    calls.rangeMoveHooks.swapBack = [] { return EIO; };
    scripted.expectMessage(QDir::toNativeSeparators(other));
    const StampRunResult r = run(source(2));
    calls.rangeMoveHooks = {};
    EXPECT_EQ(r.outcome, StampRunResult::Outcome::Stamped);
    EXPECT_EQ(r.written, QStringList{range});
    EXPECT_EQ(pageNumbers(range, 2), (QStringList{"12", "13"}));
    EXPECT_EQ(test::fileBytes(other), QByteArray("another program's"));
    EXPECT_EQ(destEntries(), (QStringList{QFileInfo(other).fileName(), QFileInfo(range).fileName()}));
    EXPECT_EQ(session.find(lookAt(range).identity, range), WrittenFiles::Finding::ThisRunsFile);
    EXPECT_EQ(host.data[0], QStringLiteral("14"));
}
