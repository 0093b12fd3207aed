// The whole stamping road over the real-world corpus, through the stamp
// driver (the real main window, offscreen): every file is either stamped
// correctly or refused with a message; never a crash, never a partial
// output, never a change to the input.

#include "driver_run.h"
#include "support/corpus.h"
#include "support/pdf_inspect.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <string>

using namespace quillet::test;

namespace {

const QString kStampText = QStringLiteral("QUILLETSTAMP");

QByteArray sha256(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash h(QCryptographicHash::Sha256);
    h.addData(&f);
    return h.result().toHex();
}

// The red pixels of `stamped` that were not red in `original` (when that
// could be rendered at the same size): the stamp, not the page's own red.
std::optional<ColourSpot> newRed(const QImage &stamped, const QImage &original)
{
    const bool compare = !original.isNull() && original.size() == stamped.size();
    auto red = [](QRgb c) { return qRed(c) > 200 && qGreen(c) < 110 && qBlue(c) < 110; };
    double sx = 0, sy = 0;
    int n = 0;
    QRectF bounds;
    for (int y = 0; y < stamped.height(); ++y) {
        for (int x = 0; x < stamped.width(); ++x) {
            if (!red(stamped.pixel(x, y)) || (compare && red(original.pixel(x, y))))
                continue;
            sx += x;
            sy += y;
            ++n;
            bounds = bounds.united(QRectF(x, y, 1, 1));
        }
    }
    if (n == 0)
        return std::nullopt;
    return ColourSpot{QPointF(sx / n, sy / n), n, bounds};
}

// First page only (the default), in red, with a text line to find.
QStringList stampArguments(const QString &dest)
{
    return {QStringLiteral("--dest"), dest, QStringLiteral("--number"), QStringLiteral("7"),
            QStringLiteral("--color"), QStringLiteral("FF0000"), QStringLiteral("--line1"), kStampText};
}

// One corpus file, alone through the road: stamped correctly, or refused
// cleanly when it is one the corpus must refuse; the input untouched.
void stampsCorrectlyOrRefusesCleanly(const QString &name)
{
    const QString source = QDir(corpusDir()).filePath(name);
    const QByteArray before = sha256(source);
    QTemporaryDir dest;
    ASSERT_TRUE(dest.isValid());

    const DriverRun run = runDriver(stampArguments(dest.path()) << source);
    ASSERT_FALSE(run.crashed);
    EXPECT_EQ(sha256(source), before) << "the input changed";
    const QStringList left = QDir(dest.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);

    const auto refusal = corpusRefusals().find(name);
    if (refusal != corpusRefusals().end()) {
        EXPECT_EQ(run.exitCode, 1) << "stamped, though it cannot be read";
        ASSERT_EQ(run.refused.size(), 1);
        // "PATH: MESSAGE", the message saying why.
        EXPECT_TRUE(run.refused[0].startsWith(source + QStringLiteral(": ")));
        EXPECT_TRUE(run.refused[0].mid(source.size()).contains(refusal->second, Qt::CaseInsensitive))
            << run.refused[0].toStdString();
        EXPECT_TRUE(run.written.isEmpty());
        EXPECT_TRUE(left.isEmpty()) << "a refused file left " << left.join(u',').toStdString();
        return;
    }

    ASSERT_EQ(run.exitCode, 0) << "refused: " << run.refused.join(u'\n').toStdString();
    ASSERT_TRUE(run.refused.isEmpty());
    ASSERT_EQ(run.written.size(), 1);
    EXPECT_EQ(left.size(), 1) << left.join(u',').toStdString();
    const QString out = run.written[0];

    QString check;
    if (!qpdfCheck(out, &check)) {
        // A stream that the source itself cannot decode is carried over
        // as it is: only that warning is allowed, and only then.
        QString sourceCheck;
        qpdfCheck(source, &sourceCheck);
        const QString undecodable = QStringLiteral("error decoding stream data");
        bool onlyCarriedOver = sourceCheck.contains(undecodable);
        for (const QString &line : check.split(QLatin1Char('\n')))
            if (line.startsWith(QStringLiteral("WARNING")) && !line.contains(undecodable) &&
                !line.contains(QStringLiteral("re-processed without filtering")))
                onlyCarriedOver = false;
        EXPECT_TRUE(onlyCarriedOver) << check.toStdString();
    }

    // The stamp's red where the source had none, at the top centre of
    // the page as displayed. Pages smaller than the stamp itself (a few
    // points wide) cannot show it whole and are left out of this check.
    const QImage page = renderPage(out, 1, 72);
    ASSERT_FALSE(page.isNull());
    if (page.width() < 150 || page.height() < 150)
        return;
    EXPECT_TRUE(pdfText(out, 1).contains(kStampText));
    const QImage original = renderPage(source, 1, 72);
    const auto spot = newRed(page, original);
    ASSERT_TRUE(spot.has_value()) << "no stamp colour on page 1";
    EXPECT_LT(spot->bounds.top(), page.height() * 0.25);
    EXPECT_GT(spot->centre.x(), page.width() * 0.25);
    EXPECT_LT(spot->centre.x(), page.width() * 0.75);
}

// The files are listed when the test runs, not when ctest discovers it, and
// shared out among a fixed number of shards that ctest runs side by side.
constexpr int kShards = 8;

class CorpusRoad : public ::testing::TestWithParam<int>
{
};

} // namespace

TEST_P(CorpusRoad, EveryFileIsStampedCorrectlyOrRefusedCleanly)
{
    QUILLET_NEED_CORPUS();
    for (const QString &name : corpusShard(GetParam(), kShards)) {
        SCOPED_TRACE(name.toStdString());
        stampsCorrectlyOrRefusesCleanly(name);
    }
}

INSTANTIATE_TEST_SUITE_P(Files, CorpusRoad, ::testing::Range(0, kShards), [](const auto &info) {
    return "Shard" + std::to_string(info.param) + "of" + std::to_string(kShards);
});

TEST(CorpusRoad, InOneDropOnlyTheUnreadableFilesAreRefused)
{
    QUILLET_NEED_CORPUS();
    const QStringList files = corpusPdfs();
    QTemporaryDir dest;
    ASSERT_TRUE(dest.isValid());
    QStringList arguments = stampArguments(dest.path());
    for (const QString &name : files)
        arguments.append(QDir(corpusDir()).filePath(name));
    // All at once: the files-to-stamp list road, which goes on after a
    // refusal; each file is either written or refused.
    const DriverRun run = runDriver(arguments);
    ASSERT_FALSE(run.crashed);
    EXPECT_EQ(run.written.size() + run.refused.size(), files.size()) << run.refused.join(u'\n').toStdString();
    QStringList refused, expected;
    for (const QString &line : run.refused)
        refused.append(QFileInfo(line.section(QStringLiteral(".pdf: "), 0, 0) + QStringLiteral(".pdf")).fileName());
    for (const auto &[name, says] : corpusRefusals())
        if (files.contains(name))
            expected.append(name);
    refused.sort();
    EXPECT_EQ(refused, expected) << run.refused.join(u'\n').toStdString();
}

TEST(CorpusRoad, TheManifestsPasswordFilesAreAmongTheRefusals)
{
    QUILLET_NEED_CORPUS();
    const QStringList needPassword = corpusPasswordFiles();
    ASSERT_FALSE(needPassword.isEmpty()) << "the corpus manifest names no file that needs a password";
    for (const QString &name : needPassword) {
        const auto refusal = corpusRefusals().find(name);
        ASSERT_NE(refusal, corpusRefusals().end()) << name.toStdString();
        EXPECT_EQ(refusal->second, QStringLiteral("password")) << name.toStdString();
    }
}

TEST(CorpusRoad, PasswordFilesAreRefusedWithAClearMessage)
{
    QUILLET_NEED_CORPUS();
    const QStringList needPassword = corpusPasswordFiles();
    ASSERT_FALSE(needPassword.isEmpty()) << "the corpus manifest names no file that needs a password";
    QTemporaryDir dest;
    QStringList sources;
    for (const QString &name : needPassword)
        sources.append(QDir(corpusDir()).filePath(name));
    // Several at once: the files-to-stamp list road, which goes on after a
    // refusal.
    const DriverRun run = runDriver(QStringList{QStringLiteral("--dest"), dest.path()} + sources);
    ASSERT_FALSE(run.crashed);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.refused.size(), sources.size());
    for (const QString &line : run.refused)
        EXPECT_TRUE(line.contains(QStringLiteral("password"))) << line.toStdString();
    EXPECT_TRUE(QDir(dest.path()).isEmpty());
}

TEST(DriverRoad, BottomStampsSitWholeAboveTheBottomEdge)
{
    // The bottom place depends on the stamp height the preview measured: a
    // missing measurement puts the stamp partly below the page.
    QTemporaryDir dir;
    const QString source = dir.filePath(QStringLiteral("source.pdf"));
    ASSERT_TRUE(makePdf(source, {FixturePage{}}));
    for (const char *kind : {"1", "2"}) {
        SCOPED_TRACE(kind);
        QTemporaryDir dest;
        const DriverRun run = runDriver(
            {QStringLiteral("--dest"), dest.path(), QStringLiteral("--kind"), QString::fromLatin1(kind),
             QStringLiteral("--number"), QStringLiteral("7"), QStringLiteral("--line1"), kStampText,
             QStringLiteral("--line2"), QStringLiteral("Second line"), QStringLiteral("--color"),
             QStringLiteral("FF0000"), QStringLiteral("--pos-v"), QStringLiteral("1"), source});
        ASSERT_EQ(run.exitCode, 0);
        ASSERT_EQ(run.written.size(), 1);
        const QImage page = renderPage(run.written[0], 1, 72);
        const auto spot = newRed(page, QImage());
        ASSERT_TRUE(spot.has_value());
        EXPECT_GT(spot->bounds.top(), page.height() * 0.6);
        // The page's 25-point margin stays clear.
        EXPECT_LT(spot->bounds.bottom(), page.height() - 15);
    }
}

TEST(DriverRoad, FilesOfOneDropNeverReplaceEachOther)
{
    // Both files are named "Stamped.pdf" by the pattern: the second takes the
    // next free name, in a run of its own it replaces the first.
    QTemporaryDir dir;
    const QString a = dir.filePath(QStringLiteral("a.pdf"));
    const QString b = dir.filePath(QStringLiteral("b.pdf"));
    ASSERT_TRUE(makePdf(a, {FixturePage{}}));
    ASSERT_TRUE(makePdf(b, {FixturePage{}, FixturePage{}}));
    QTemporaryDir dest;
    const QStringList options{QStringLiteral("--dest"), dest.path(), QStringLiteral("--number"),
                              QStringLiteral("7"), QStringLiteral("--naming"), QStringLiteral("1"),
                              QStringLiteral("--name-pattern"), QStringLiteral("Stamped")};
    const DriverRun both = runDriver(options + QStringList{a, b});
    ASSERT_EQ(both.exitCode, 0);
    const QString first = QDir(dest.path()).filePath(QStringLiteral("Stamped.pdf"));
    const QString second = QDir(dest.path()).filePath(QStringLiteral("Stamped (2).pdf"));
    EXPECT_EQ(both.written, (QStringList{first, second}));
    EXPECT_EQ(pdfPageCount(first), 1);
    EXPECT_EQ(pdfPageCount(second), 2);

    const DriverRun again = runDriver(options + QStringList{b});
    ASSERT_EQ(again.exitCode, 0);
    EXPECT_EQ(again.written, QStringList{first});
    EXPECT_EQ(pdfPageCount(first), 2);
}
