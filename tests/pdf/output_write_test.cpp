// The PDF layer's write of its output: on a full disk the write fails
// through the error callback, the program goes on, an older file of the same
// name stays whole and nothing of the new one is left; a link in the
// output's place is refused.

#include "pdf/dynapdf.h"
#include "tests/support/file_bytes.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/pdf_inspect.h"
#include "tests/support/pdf_layer_test.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>

using namespace quillet;
using quillet::test::FixturePage;

namespace {

class Recording : public DynaPDFMBS
{
public:
    std::vector<std::pair<int, QString>> errors;
    int Event_Error(int code, const QString &message, int) override
    {
        errors.emplace_back(code, message);
        return 0;
    }
};

class PdfOutput : public test::PdfLayerTest
{
};

// Where the disk fills up, against the size the output has when it fits.
enum class Room { None, Half, FirstBlockOnly, AllButTheLastByte };

struct FullDiskCase
{
    const char *name;
    bool large; // an output of several 64 KB blocks
    Room room;
};

void PrintTo(const FullDiskCase &c, std::ostream *os)
{
    *os << c.name;
}

class PdfFullDisk : public test::PdfLayerTest, public ::testing::WithParamInterface<FullDiskCase>
{
protected:
    // The stamped copy: the source with a text in an embedded font.
    static bool stamp(DynaPDFMBS &pdf, const QString &source, const QString &out)
    {
        if (open(pdf, source, out) < 1 || !pdf.EditPage(1))
            return false;
        if (pdf.SetFont(QStringLiteral("Liberation Sans"), 0, 14, true, 2) < 0)
            return false;
        pdf.WriteAngleText(QStringLiteral("No. 12"), 0, 100, 300, 0, 0);
        pdf.EndPage();
        return pdf.CloseFile();
    }

    static std::uint64_t limitFor(Room room, qint64 size)
    {
        switch (room) {
        case Room::None:
            return 0;
        case Room::Half:
            return std::uint64_t(size / 2);
        case Room::FirstBlockOnly:
            return 64 * 1024 + 100;
        case Room::AllButTheLastByte:
            return std::uint64_t(size - 1);
        }
        return 0;
    }
};

} // namespace

TEST_P(PdfFullDisk, TheWriteFailsAndTheOlderFileStaysWhole)
{
    const FullDiskCase &c = GetParam();
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("in")));
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("out")));
    const QString source = path(QStringLiteral("in/source.pdf"));
    ASSERT_TRUE(c.large ? test::makeLargePdf(source, 2) : test::makePdf(source, {FixturePage{}}));

    // The size of the output where it fits.
    qint64 size = 0;
    {
        DynaPDFMBS pdf;
        ASSERT_TRUE(stamp(pdf, source, path(QStringLiteral("in/fits.pdf"))))
            << pdf.GetErrorMessage().toStdString();
        size = QFileInfo(path(QStringLiteral("in/fits.pdf"))).size();
        if (c.large)
            ASSERT_GT(size, 3 * 64 * 1024);
        else
            ASSERT_LT(size, 64 * 1024);
    }

    const QString out = path(QStringLiteral("out/stamped.pdf"));
    const QByteArray older = QByteArrayLiteral("%PDF-1.4 an older stamped copy\n");
    {
        QFile f(out);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_EQ(f.write(older), older.size());
    }

    const int status = test::runWithFileSizeLimit(limitFor(c.room, size), [&] {
        Recording pdf;
        EXPECT_FALSE(stamp(pdf, source, out));
        ASSERT_EQ(pdf.errors.size(), 1u);
        EXPECT_EQ(pdf.errors[0].first, DynaPDFMBS::ErrWrite);
        const QString reason = QString::fromLocal8Bit(std::strerror(EFBIG));
        EXPECT_TRUE(pdf.errors[0].second.contains(reason)) << pdf.errors[0].second.toStdString();
        EXPECT_TRUE(pdf.errors[0].second.contains(QDir::toNativeSeparators(out)));
        EXPECT_EQ(pdf.GetErrorMessage(), pdf.errors[0].second);
    });
    EXPECT_EQ(status, 0) << test::childEnd(status);
    EXPECT_EQ(test::fileBytes(out), older);
    EXPECT_EQ(QDir(path(QStringLiteral("out"))).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList{QStringLiteral("stamped.pdf")});
}

INSTANTIATE_TEST_SUITE_P(
    Outputs, PdfFullDisk,
    ::testing::Values(FullDiskCase{"SmallNoRoom", false, Room::None},
                      FullDiskCase{"SmallHalf", false, Room::Half},
                      FullDiskCase{"SmallAllButTheLastByte", false, Room::AllButTheLastByte},
                      FullDiskCase{"LargeNoRoom", true, Room::None},
                      FullDiskCase{"LargeFirstBlockOnly", true, Room::FirstBlockOnly},
                      FullDiskCase{"LargeHalf", true, Room::Half},
                      FullDiskCase{"LargeAllButTheLastByte", true, Room::AllButTheLastByte}),
    [](const ::testing::TestParamInfo<FullDiskCase> &info) { return std::string(info.param.name); });

// A link in the output's place is neither written through nor replaced.
TEST_F(PdfOutput, AnOutputThatIsASymbolicLinkIsRefused)
{
    ASSERT_TRUE(test::makePdf(path(QStringLiteral("source.pdf")), {FixturePage{}}));
    const QString pointed = path(QStringLiteral("precious.txt"));
    const QByteArray precious = QByteArrayLiteral("not a PDF, not to be lost\n");
    {
        QFile f(pointed);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_EQ(f.write(precious), precious.size());
    }
    const QString link = path(QStringLiteral("stamped.pdf"));
    ASSERT_TRUE(QFile::link(pointed, link));

    Recording pdf;
    ASSERT_EQ(open(pdf, path(QStringLiteral("source.pdf")), link), 1);
    EXPECT_FALSE(pdf.CloseFile());
    ASSERT_EQ(pdf.errors.size(), 1u);
    EXPECT_EQ(pdf.errors[0].first, DynaPDFMBS::ErrWrite);
    EXPECT_TRUE(pdf.errors[0].second.contains(QStringLiteral("symbolic link")))
        << pdf.errors[0].second.toStdString();
    EXPECT_EQ(QFileInfo(link).symLinkTarget(), pointed);
    EXPECT_EQ(test::fileBytes(pointed), precious);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).size(), 3);
}

// The layer writes into the file it is given, which no name shows until
// its caller names it: taken meanwhile, the bytes go under the name the
// caller gives next, and what took the name stays. When that fails too
// (here the next name is one the system refuses), the caller reports it the
// layer's way: nothing is counted, nothing is left.
namespace {

struct ClaimCase
{
    const char *name;
    QString next; // the name the caller gives once the first is taken
    bool written; // that name is had
};

void PrintTo(const ClaimCase &c, std::ostream *os)
{
    *os << c.name;
}

class PdfOutputClaim : public test::PdfLayerTest, public ::testing::WithParamInterface<ClaimCase>
{
};

} // namespace

TEST_P(PdfOutputClaim, ATakenNameIsLeftAndTheNextOneClaimed)
{
    const ClaimCase &c = GetParam();
    ASSERT_TRUE(test::makePdf(path(QStringLiteral("source.pdf")), {FixturePage{}}));
    const QString out = path(QStringLiteral("stamped.pdf"));
    Recording pdf;
    ASSERT_EQ(open(pdf, path(QStringLiteral("source.pdf")), out), 1);
    AtomicFile file(out);
    file.claimOnly();
    ASSERT_TRUE(pdf.CloseFileInto(file));
    EXPECT_TRUE(pdf.errors.empty());
    EXPECT_FALSE(QFileInfo::exists(out)) << "no name shows the file before its caller names it";
    // Another program takes the name after it was found free.
    const QByteArray theirs = QByteArrayLiteral("another program's file\n");
    {
        QFile f(out);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_EQ(f.write(theirs), theirs.size());
    }
    EXPECT_FALSE(file.commit());
    ASSERT_TRUE(file.nameTaken());
    const bool named = file.commitAs(c.next);
    EXPECT_EQ(named, c.written);
    if (!named) {
        file.cancel();
        pdf.ReportWriteFailure(out, file.errorString());
    }

    EXPECT_EQ(test::fileBytes(out), theirs);
    const QStringList there =
        QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
    if (c.written) {
        EXPECT_TRUE(pdf.errors.empty());
        EXPECT_EQ(file.committedPath(), path(c.next));
        EXPECT_FALSE(file.replaced());
        EXPECT_EQ(file.identity(), lookAt(path(c.next)).identity);
        EXPECT_EQ(test::pdfPageCount(path(c.next)), 1);
        EXPECT_EQ(there, (QStringList{QStringLiteral("source.pdf"), c.next, QStringLiteral("stamped.pdf")}));
    } else {
        ASSERT_EQ(pdf.errors.size(), 1u);
        EXPECT_EQ(pdf.errors[0].first, DynaPDFMBS::ErrWrite);
        EXPECT_TRUE(pdf.errors[0].second.contains(QString::fromLocal8Bit(std::strerror(ENAMETOOLONG))))
            << pdf.errors[0].second.toStdString();
        EXPECT_EQ(there, (QStringList{QStringLiteral("source.pdf"), QStringLiteral("stamped.pdf")}));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PdfOutputClaim,
    ::testing::Values(ClaimCase{"NextNameFree", QStringLiteral("stamped (2).pdf"), true},
                      ClaimCase{"NextNameRefused", QString(300, QLatin1Char('n')) + QStringLiteral(".pdf"),
                                false}),
    [](const ::testing::TestParamInfo<ClaimCase> &info) { return std::string(info.param.name); });
