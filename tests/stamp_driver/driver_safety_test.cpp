// The stamp driver run as the program runs, in processes of its own: two
// programs writing one folder at once, and a file-size limit set by whoever
// started it. What holds comes from the product's own start-up, not from
// anything the test sets up in the driver.

#include "driver_run.h"
#include "support/child_process.h"
#include "support/file_bytes.h"
#include "support/pdf_inspect.h"
#include "support/test_pdfs.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QDeadlineTimer>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <sys/resource.h>
#include <sys/stat.h>

using namespace quillet::test;

namespace {

QStringList allEntries(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                                  QDir::Name);
}

} // namespace

// Two programs stamp the same files into one folder at the same moment, all
// under one pattern name: each file either program reports written is there
// under its own name, no name is reported twice, and nothing else is left.
TEST(DriverSafety, TwoProgramsWritingOneFolderLoseNothing)
{
    QTemporaryDir sources;
    QTemporaryDir dest;
    ASSERT_TRUE(sources.isValid() && dest.isValid());
    constexpr int kFiles = 30;
    QStringList files;
    for (int i = 0; i < kFiles; ++i) {
        files.append(sources.filePath(QStringLiteral("f%1.pdf").arg(i, 2, 10, QLatin1Char('0'))));
        ASSERT_TRUE(makePdf(files.back(), {FixturePage{}}));
    }
    const QStringList args = QStringList{QStringLiteral("--dest"), dest.path(),
                                         QStringLiteral("--number"), QStringLiteral("1"),
                                         QStringLiteral("--naming"), QStringLiteral("1"),
                                         QStringLiteral("--name-pattern"), QStringLiteral("same")}
                             + files;
    // The two know each other through a runtime folder of their own, not
    // the one other programs on the machine share.
    QTemporaryDir runtime;
    ASSERT_TRUE(runtime.isValid());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    QProcess a;
    QProcess b;
    a.setProcessEnvironment(env);
    b.setProcessEnvironment(env);
    // The second begins once the first has written a few files: those are
    // no earlier run's files to the second, though they are older than it.
    // The first holds there until the second has started, so the two run
    // at once however busy the machine is; were the first to end before
    // the second began, its files would be an earlier run's.
    QString why;
    startDriver(a, QStringList{QStringLiteral("--hold-after"), QStringLiteral("3")} + args);
    ASSERT_TRUE(waitForLine(a, "holding", &why)) << "the first program: " << why.toStdString();
    EXPECT_EQ(a.peek(a.bytesAvailable()).count("written: "), 3);
    startDriver(b, QStringList{QStringLiteral("--hold-after"), QStringLiteral("0")} + args);
    ASSERT_TRUE(waitForLine(b, "holding", &why)) << "the second program: " << why.toStdString();
    a.closeWriteChannel();
    b.closeWriteChannel();
    const DriverRun ra = finishDriver(a);
    const DriverRun rb = finishDriver(b);
    for (const DriverRun *r : {&ra, &rb}) {
        EXPECT_FALSE(r->crashed);
        EXPECT_EQ(r->exitCode, 0) << r->refused.join(QLatin1Char('\n')).toStdString();
        EXPECT_EQ(r->written.size(), kFiles);
    }

    const QStringList reported = ra.written + rb.written;
    const QSet<QString> unique(reported.begin(), reported.end());
    EXPECT_EQ(unique.size(), reported.size()) << "a name was reported by both programs";
    for (const QString &file : reported)
        EXPECT_EQ(pdfPageCount(file), 1) << file.toStdString();
    const QStringList there = allEntries(dest.path());
    EXPECT_EQ(there.size(), reported.size()) << there.join(QLatin1Char('\n')).toStdString();
    for (const QString &name : there)
        EXPECT_TRUE(unique.contains(QDir(dest.path()).filePath(name))) << "left over: " << name.toStdString();
}

// A program that ends takes its list of written files along when no other
// runs, and one that wrote nothing leaves none: lists do not pile up.
TEST(DriverSafety, AProgramThatEndsLeavesNoListNobodyNeeds)
{
    QTemporaryDir sources;
    QTemporaryDir dest;
    QTemporaryDir runtime;
    ASSERT_TRUE(sources.isValid() && dest.isValid() && runtime.isValid());
    const QString file = sources.filePath(QStringLiteral("a.pdf"));
    ASSERT_TRUE(makePdf(file, {FixturePage{}}));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    const QString lists = runtime.filePath(QStringLiteral("quillet"));
    for (const bool writes : {true, false}) {
        QProcess driver;
        driver.setProcessEnvironment(env);
        startDriver(driver, {QStringLiteral("--dest"), writes ? dest.path() : QStringLiteral("/proc"),
                             QStringLiteral("--number"), QStringLiteral("1"), file});
        const DriverRun run = finishDriver(driver);
        EXPECT_FALSE(run.crashed);
        EXPECT_EQ(run.written.size(), writes ? 1 : 0);
        EXPECT_TRUE(QFileInfo(lists).isDir()) << "the program made its folder";
        EXPECT_EQ(QDir(lists).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden
                                        | QDir::System),
                  QStringList())
            << (writes ? "after writing" : "after writing nothing");
    }
}

// A file-size limit set by whoever started the program (ulimit, prlimit):
// the write past it fails like a full disk, reported, not counted, the
// older file whole and no part of the new one left. The driver starts with
// SIGXFSZ at its default, which ends a process, so only the product's own
// start-up can make this hold.
TEST(DriverSafety, AFileSizeLimitFailsTheWriteNotTheProgram)
{
    QTemporaryDir sources;
    QTemporaryDir dest;
    ASSERT_TRUE(sources.isValid() && dest.isValid());
    // A page and, beside it, 300 KB that no compression makes smaller.
    QByteArray noise(300 * 1024, '\0');
    QRandomGenerator random(17);
    for (char &c : noise)
        c = char(random.bounded(256));
    PdfWriter pdf;
    const int catalog = pdf.reserve();
    const int pages = pdf.reserve();
    const int data = pdf.addStream("", noise);
    const int content = pdf.addStream("", "0 0 m 10 10 l S\n");
    const int page = pdf.add("<< /Type /Page /Parent " + objectRef(pages) +
                             " /MediaBox [0 0 612 792] /Contents " + objectRef(content) +
                             " /Resources << >> /PieceInfo << /Noise " + objectRef(data) + " >> >>");
    pdf.define(pages, "<< /Type /Pages /Kids [" + objectRef(page) + "] /Count 1 >>");
    pdf.define(catalog, "<< /Type /Catalog /Pages " + objectRef(pages) + " >>");
    const QString source = sources.filePath(QStringLiteral("big.pdf"));
    ASSERT_TRUE(writePdfFile(source, pdf.finish()));

    const QString older = QDir(dest.path()).filePath(QStringLiteral("5.pdf"));
    {
        QFile f(older);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_EQ(f.write("the older file, whole\n"), 22);
    }

    QProcess p;
    p.setChildProcessModifier([] {
        // As prlimit leaves it: the limit, and the signal at its default.
        struct rlimit limit{100000, 100000};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        ::signal(SIGXFSZ, SIG_DFL);
    });
    startDriver(p, {QStringLiteral("--dest"), dest.path(), QStringLiteral("--number"), QStringLiteral("5"),
                    QStringLiteral("--naming"), QStringLiteral("1"), QStringLiteral("--name-pattern"),
                    QStringLiteral("#x"), source});
    const DriverRun run = finishDriver(p);
    ASSERT_FALSE(run.crashed) << "the driver was killed (exit status " << p.exitCode() << ")";
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(run.written.isEmpty());
    ASSERT_EQ(run.refused.size(), 1);
    EXPECT_TRUE(run.refused[0].contains(QString::fromLocal8Bit(std::strerror(EFBIG))))
        << run.refused[0].toStdString();
    EXPECT_EQ(allEntries(dest.path()), QStringList{QStringLiteral("5.pdf")});
    QFile f(older);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("the older file, whole\n"));
}

// A folder holds the user's own "Doc (2).pdf", written by another program.
// Two files stamped under the pattern name "Doc": the first replaces
// nothing it may not (the name is free), the second passes over the user's
// file, which only this program could have given a " (k)" name had it been
// ours. The same whether or not the running programs' lists can be used.
TEST(DriverSafety, AUsersOwnFileAtACounterKeepsItsName)
{
    for (const bool lists : {true, false}) {
        SCOPED_TRACE(lists ? "with the lists" : "without the lists");
        QTemporaryDir sources;
        QTemporaryDir dest;
        QTemporaryDir runtime;
        QTemporaryDir cache;
        ASSERT_TRUE(sources.isValid() && dest.isValid() && runtime.isValid() && cache.isValid());
        const QString x = sources.filePath(QStringLiteral("x.pdf"));
        const QString y = sources.filePath(QStringLiteral("y.pdf"));
        ASSERT_TRUE(makePdf(x, {FixturePage{}}));
        ASSERT_TRUE(makePdf(y, {FixturePage{}, FixturePage{}}));
        const QString users = QDir(dest.path()).filePath(QStringLiteral("Doc (2).pdf"));
        {
            QFile f(users);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write("the user's own");
        }
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
        env.insert(QStringLiteral("XDG_CACHE_HOME"), cache.path());
        if (!lists) {
            // Folders that others can write are never used for the lists.
            ASSERT_TRUE(QDir(cache.path()).mkdir(QStringLiteral("quillet-running")));
            for (const QString &open : {runtime.path(), cache.filePath(QStringLiteral("quillet-running"))})
                ASSERT_EQ(::chmod(QFile::encodeName(open).constData(), 0777), 0);
        }
        QProcess driver;
        driver.setProcessEnvironment(env);
        startDriver(driver, {QStringLiteral("--dest"), dest.path(), QStringLiteral("--number"),
                             QStringLiteral("12"), QStringLiteral("--name-pattern"), QStringLiteral("Doc"),
                             QStringLiteral("--naming"), QStringLiteral("1"), x, y});
        const DriverRun run = finishDriver(driver);
        EXPECT_FALSE(run.crashed);
        EXPECT_EQ(run.exitCode, 0) << run.refused.join(QLatin1Char('\n')).toStdString();
        EXPECT_EQ(run.written, (QStringList{QDir(dest.path()).filePath(QStringLiteral("Doc.pdf")),
                                            QDir(dest.path()).filePath(QStringLiteral("Doc (3).pdf"))}));
        QFile f(users);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.readAll(), QByteArray("the user's own"));
        EXPECT_EQ(pdfPageCount(QDir(dest.path()).filePath(QStringLiteral("Doc (3).pdf"))), 2);
        EXPECT_EQ(allEntries(dest.path()), (QStringList{QStringLiteral("Doc (2).pdf"),
                                                        QStringLiteral("Doc (3).pdf"), QStringLiteral("Doc.pdf")}));
        if (!lists) {
            EXPECT_FALSE(QFileInfo::exists(runtime.filePath(QStringLiteral("quillet"))))
                << "the lists were used after all";
        }
    }
}

// A two-file list whose files share one output name, stamped by three
// programs one after the other: each later program knows the earlier ones'
// outputs by the mark each output carries, and replaces them, at the name
// and at its " (2)"; two files stay, the last program's. A user's own file
// at " (2)", which carries no mark, keeps its name and its bytes whatever
// runs. Where the temporary folder's file system keeps no extended
// attributes, the rows are skipped and say so.
TEST(DriverSafety, LaterProgramsReplaceTheEarlierOnesOutputs)
{
    for (const bool usersFile : {false, true}) {
        SCOPED_TRACE(usersFile ? "with the user's file at \" (2)\"" : "in an empty folder");
        QTemporaryDir sources;
        QTemporaryDir dest;
        QTemporaryDir runtime;
        ASSERT_TRUE(sources.isValid() && dest.isValid() && runtime.isValid());
        if (!fileSystemKeepsMarks(dest.path()))
            GTEST_SKIP() << "the temporary folder's file system keeps no extended attributes";
        const QString x = sources.filePath(QStringLiteral("x.pdf"));
        const QString y = sources.filePath(QStringLiteral("y.pdf"));
        ASSERT_TRUE(makePdf(x, {FixturePage{}}));
        ASSERT_TRUE(makePdf(y, {FixturePage{}, FixturePage{}}));
        const QString users = QDir(dest.path()).filePath(QStringLiteral("out (2).pdf"));
        if (usersFile) {
            QFile f(users);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write("the user's own");
        }
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
        const QString second = usersFile ? QStringLiteral("out (3).pdf") : QStringLiteral("out (2).pdf");
        for (int program = 1; program <= 3; ++program) {
            SCOPED_TRACE("program " + std::to_string(program));
            QProcess driver;
            driver.setProcessEnvironment(env);
            startDriver(driver, {QStringLiteral("--dest"), dest.path(), QStringLiteral("--number"),
                                 QStringLiteral("1"), QStringLiteral("--name-pattern"), QStringLiteral("out"),
                                 QStringLiteral("--naming"), QStringLiteral("1"), x, y});
            const DriverRun run = finishDriver(driver);
            EXPECT_FALSE(run.crashed);
            EXPECT_EQ(run.exitCode, 0) << run.refused.join(QLatin1Char('\n')).toStdString();
            EXPECT_EQ(run.written, (QStringList{QDir(dest.path()).filePath(QStringLiteral("out.pdf")),
                                                QDir(dest.path()).filePath(second)}));
            QStringList expected{QStringLiteral("out.pdf"), second};
            if (usersFile)
                expected.append(QStringLiteral("out (2).pdf"));
            expected.sort();
            EXPECT_EQ(allEntries(dest.path()), expected);
            EXPECT_EQ(pdfPageCount(QDir(dest.path()).filePath(QStringLiteral("out.pdf"))), 1);
            EXPECT_EQ(pdfPageCount(QDir(dest.path()).filePath(second)), 2);
        }
        if (usersFile) {
            QFile f(users);
            ASSERT_TRUE(f.open(QIODevice::ReadOnly));
            EXPECT_EQ(f.readAll(), QByteArray("the user's own"));
        }
    }
}

// Programs racing on the same names (each file under its source's name) in
// a folder of a FUSE file system that can neither swap two names nor rename
// without replacing (bindfs over a private folder): each file a program
// reports written is there, with that program's numbers, when all have
// ended. The programs start stamping
// together and each holds after its files, still running, until all have
// written theirs. Where bindfs cannot mount (no usable /dev/fuse, no
// fusermount, no bindfs), the rows are skipped and ctest lists them, unless
// the tools are required.
namespace {

struct RaceCase
{
    const char *label;
    int programs;
    bool olderFiles; // the names hold files no Quillet wrote, which are replaced
};

void PrintTo(const RaceCase &c, std::ostream *os)
{
    *os << c.label;
}

// Where the tools are required (CI), a machine that cannot mount the view
// fails the rows instead of skipping them.
#define QUILLET_BINDFS_CANNOT_RUN(why)                                                        \
    do {                                                                                     \
        if (toolsRequired())                                                                 \
            FAIL() << (why) << ", and QUILLET_REQUIRE_TOOLS is set";                         \
        GTEST_SKIP() << "bindfs rows skipped: " << (why);                                    \
    } while (0)

class BindfsRace : public ::testing::TestWithParam<RaceCase>
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(work.isValid());
        backing = work.filePath(QStringLiteral("backing"));
        view = work.filePath(QStringLiteral("view"));
        ASSERT_TRUE(QDir().mkpath(backing) && QDir().mkpath(view));
        const int fuse = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
        if (fuse < 0)
            QUILLET_BINDFS_CANNOT_RUN(std::string("/dev/fuse cannot be opened (") + std::strerror(errno) + ")");
        ::close(fuse);
        const QString bindfs = QStandardPaths::findExecutable(QStringLiteral("bindfs"));
        if (bindfs.isEmpty())
            QUILLET_BINDFS_CANNOT_RUN("bindfs is not installed (scripts/setup.sh installs it)");
        if (QStandardPaths::findExecutable(QStringLiteral("fusermount")).isEmpty()
            && QStandardPaths::findExecutable(QStringLiteral("fusermount3")).isEmpty())
            QUILLET_BINDFS_CANNOT_RUN("fusermount is not installed");
        QProcess mount;
        mount.start(bindfs, {backing, view});
        if (!mount.waitForFinished(kChildWaitMs)) {
            mount.kill();
            mount.waitForFinished();
            FAIL() << "bindfs did not return";
        }
        if (mount.exitStatus() != QProcess::NormalExit || mount.exitCode() != 0)
            QUILLET_BINDFS_CANNOT_RUN("bindfs cannot mount here: "
                                      + mount.readAllStandardError().trimmed().toStdString());
        mounted = true;
    }

    void TearDown() override
    {
        if (!mounted)
            return;
        for (const char *tool : {"fusermount", "fusermount3"}) {
            const QString path = QStandardPaths::findExecutable(QString::fromLatin1(tool));
            if (path.isEmpty())
                continue;
            QProcess unmount;
            unmount.start(path, {QStringLiteral("-u"), view});
            if (unmount.waitForFinished(kChildWaitMs) && unmount.exitCode() == 0)
                return;
        }
        ADD_FAILURE() << "the bindfs view could not be unmounted: " << view.toStdString();
    }

    QTemporaryDir work;
    QString backing;
    QString view;
    bool mounted = false;
};

// The times `line` stands on a line of its own in what p printed so far.
int linesSeen(QProcess &p, const QByteArray &line)
{
    const QByteArray seen = '\n' + p.peek(p.bytesAvailable());
    return int(seen.count('\n' + line + '\n'));
}

} // namespace

TEST_P(BindfsRace, NoFileReportedWrittenIsLost)
{
    const RaceCase &c = GetParam();
    QTemporaryDir sources;
    QTemporaryDir runtime;
    ASSERT_TRUE(sources.isValid() && runtime.isValid());
    QStringList files;
    for (const char *name : {"a.pdf", "b.pdf", "c.pdf"}) {
        files.append(sources.filePath(QString::fromLatin1(name)));
        ASSERT_TRUE(makePdf(files.back(), {FixturePage{}}));
        if (c.olderFiles) {
            QFile older(QDir(backing).filePath(QString::fromLatin1(name)));
            ASSERT_TRUE(older.open(QIODevice::WriteOnly));
            older.write("an older file");
        }
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    std::vector<std::unique_ptr<QProcess>> programs;
    for (int k = 0; k < c.programs; ++k) {
        programs.push_back(std::make_unique<QProcess>());
        programs.back()->setProcessEnvironment(env);
        startDriver(*programs.back(), QStringList{QStringLiteral("--dest"), view, QStringLiteral("--number"),
                                                  QString::number(100 * (k + 1) + 1), QStringLiteral("--naming"),
                                                  QStringLiteral("1"), QStringLiteral("--name-pattern"),
                                                  QStringLiteral("#f"),
                                                  QStringLiteral("--hold-after"), QStringLiteral("0"),
                                                  QStringLiteral("--hold-after"),
                                                  QString::number(files.size())}
                                          + files);
    }
    // All ready, then all at once; each then holds after its files until
    // every one has written its own.
    QString why;
    for (auto &p : programs)
        ASSERT_TRUE(waitForLine(*p, "holding", &why)) << why.toStdString();
    // Written out to every program before any is waited for: a QProcess
    // sends what it was given only when its own events are processed.
    for (auto &p : programs)
        p->write("go\n");
    for (auto &p : programs)
        p->waitForBytesWritten(kChildWaitMs);
    const QDeadlineTimer limit(kChildWaitMs);
    for (auto &p : programs)
        while (linesSeen(*p, "holding") < 2 && p->state() != QProcess::NotRunning && !limit.hasExpired())
            p->waitForReadyRead(1000);
    for (auto &p : programs)
        p->closeWriteChannel();

    QStringList reported;
    for (int k = 0; k < c.programs; ++k) {
        const DriverRun run = finishDriver(*programs[std::size_t(k)]);
        EXPECT_FALSE(run.crashed);
        EXPECT_EQ(run.exitCode, 0) << run.refused.join(QLatin1Char('\n')).toStdString();
        EXPECT_EQ(run.written.size(), files.size());
        for (const QString &file : run.written) {
            reported.append(file);
            // The source it came from, by its name (the source's, or that
            // with a counter), gives the number it was stamped with: another
            // file of the same program at that name would be a file lost.
            const QString name = QFileInfo(file).fileName();
            qsizetype source = -1;
            for (qsizetype i = 0; i < files.size(); ++i) {
                const QString base = QRegularExpression::escape(QFileInfo(files[i]).completeBaseName());
                if (QRegularExpression(QStringLiteral("^%1( \\(\\d+\\))?\\.pdf$").arg(base)).match(name).hasMatch())
                    source = i;
            }
            ASSERT_GE(source, 0) << "a name no source gives: " << file.toStdString();
            const QString own = QString::number(100 * (k + 1) + 1 + int(source));
            const QStringList words = pdfText(file).split(QRegularExpression(QStringLiteral("\\s+")));
            EXPECT_TRUE(words.contains(own)) << "lost: " << file.toStdString() << " has not its number "
                                             << own.toStdString() << " but \""
                                             << words.join(u' ').trimmed().toStdString() << '"';
        }
    }
    const QSet<QString> unique(reported.begin(), reported.end());
    EXPECT_EQ(unique.size(), reported.size()) << "a name was reported by two programs";
}

INSTANTIATE_TEST_SUITE_P(Table, BindfsRace,
                         ::testing::Values(RaceCase{"eightPrograms", 8, false},
                                           RaceCase{"eightProgramsOverOlderFiles", 8, true},
                                           RaceCase{"sixteenProgramsOverOlderFiles", 16, true}),
                         [](const ::testing::TestParamInfo<RaceCase> &info) { return std::string(info.param.label); });
