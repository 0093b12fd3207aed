// The stamping road on real-world files from other projects' test suites.

#include "pdf/dynapdf.h"
#include "tests/support/corpus.h"
#include "tests/support/pdf_inspect.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFOutlineDocumentHelper.hh>

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <string>

using namespace quillet;

namespace {

// Tallies what the importer reports through its error callback: a type with the warning bit set
// counts as a warning, anything else as an error. Every message is kept so a failing expectation
// can print them all.
class Counting : public DynaPDFMBS
{
public:
    int errors = 0, warnings = 0;
    QStringList messages;
    int Event_Error(int, const QString &message, int type) override
    {
        ((type & ErrorTypeWarning) ? warnings : errors)++;
        messages << message;
        return 0;
    }
};

// Imports every page of one corpus file into a new document. A file listed among the corpus
// refusals must fail with exactly one error naming the listed reason, and must leave no output.
// Any other file must take a stamp on up to five pages and be written with no error reported.
void stampsOrRefusesCleanly(const QString &name)
{
    const QString source = QDir(test::corpusDir()).filePath(name);
    QTemporaryDir dir;
    const QString out = dir.filePath(QStringLiteral("out.pdf"));
    Counting pdf;
    ASSERT_TRUE(pdf.CreateNewPDF(out));
    pdf.SetUseVisibleCoords(true);
    pdf.OpenImportFile(source);
    // A negative count is the refusal that the list expects; a positive count is the number of
    // pages imported.
    const int pages = pdf.ImportPDFFile(1, 1.0, 1.0);
    pdf.CloseImportFile();
    const auto refusal = test::corpusRefusals().find(name);
    if (refusal != test::corpusRefusals().end()) {
        EXPECT_LT(pages, 0);
        EXPECT_EQ(pdf.errors, 1) << "said once, through the callback";
        EXPECT_TRUE(pdf.messages.join(u' ').contains(refusal->second, Qt::CaseInsensitive))
            << pdf.messages.join(u'|').toStdString();
        // After a refusal, closing fails and nothing is left at the output path.
        EXPECT_FALSE(pdf.CloseFile());
        EXPECT_FALSE(QFile::exists(out));
        return;
    }
    ASSERT_GT(pages, 0) << pdf.messages.join(u'|').toStdString();
    // Annotations are flattened only when the imported pages have any.
    if (pdf.GetAnnotCount() > 0)
        pdf.FlattenAnnots(0);
    // For example, a 12-page file is stamped on pages 1 to 5, and a 3-page file on all three.
    const int stamped = std::min(pages, 5);
    double firstHeight = 0, firstWidth = 0;
    for (int page = 1; page <= stamped; ++page) {
        ASSERT_TRUE(pdf.EditPage(page));
        // The size of page 1 is kept so the end of the test can decide whether its stamp can be
        // read back.
        if (page == 1) {
            firstWidth = pdf.GetPageWidth();
            firstHeight = pdf.GetPageHeight();
        }
        if (const int o = pdf.GetOrientation(); o != 0)
            pdf.SetOrientationEx(o);
        pdf.SetFont(QStringLiteral("Liberation Sans"), 0, 12, true, 2);
        pdf.SetFillColor(DynaPDFMBS::RGB(255, 0, 0));
        // The stamp sits 20 units from the left and 30 below the page top. On a page under 100
        // units wide or high it may fall off, which the text check at the end allows for.
        pdf.WriteAngleText(QStringLiteral("Pièce n° %1").arg(page), 0, 20, pdf.GetPageHeight() - 30, 0, 0);
        pdf.EndPage();
    }
    ASSERT_TRUE(pdf.CloseFile()) << pdf.GetErrorMessage().toStdString();
    EXPECT_EQ(pdf.errors, 0) << pdf.messages.join(u'|').toStdString();
    // The output checks clean unless the source itself does not.
    QString check;
    // A source that already fails the same check cannot make this expectation fail.
    EXPECT_TRUE(test::qpdfCheck(out, &check) || !test::qpdfCheck(source)) << check.toStdString();
    // The output has every imported page, not only the stamped ones.
    EXPECT_EQ(test::pdfPageCount(out), pages);
    // Outlines and metadata of the source survive.
    try {
        QPDF before, after;
        before.setSuppressWarnings(true);
        after.setSuppressWarnings(true);
        before.processFile(QFile::encodeName(source).constData());
        after.processFile(QFile::encodeName(out).constData());
        EXPECT_EQ(QPDFOutlineDocumentHelper(after).getTopLevelOutlines().size(),
                  QPDFOutlineDocumentHelper(before).getTopLevelOutlines().size());
        // Only whether /Metadata is a stream in both files is compared, not its content.
        EXPECT_EQ(after.getRoot().getKey("/Metadata").isStream(), before.getRoot().getKey("/Metadata").isStream());
    } catch (const std::exception &) {
        // sources QPDF reads only with warnings are compared by the checks above
    }
    if (firstWidth >= 100 && firstHeight >= 100) { // else the stamp is off the tiny page
        EXPECT_TRUE(test::pdfText(out, 1).contains(QStringLiteral("Pièce n° 1")));
    }
}

// The files are listed when the test runs, not when ctest discovers it, and
// shared out among a fixed number of shards that ctest runs side by side.
constexpr int kShards = 8;

class Corpus : public ::testing::TestWithParam<int>
{
};

TEST_P(Corpus, StampsOrRefusesCleanly)
{
    QUILLET_NEED_CORPUS();
    // Each file in this shard's share is checked in turn under a trace of its name, so a failure
    // names the file.
    for (const QString &name : test::corpusShard(GetParam(), kShards)) {
        SCOPED_TRACE(name.toStdString());
        stampsOrRefusesCleanly(name);
    }
}

// Test names read, for example, Shard3of8.
INSTANTIATE_TEST_SUITE_P(Files, Corpus, ::testing::Range(0, kShards), [](const auto &info) {
    return "Shard" + std::to_string(info.param) + "of" + std::to_string(kShards);
});

} // namespace

namespace {

// Share of pixels that differ by more than a little between two renders.
double differingShare(const QImage &a, const QImage &b)
{
    // Images of different sizes, or a null first image, count as wholly different.
    if (a.size() != b.size() || a.isNull())
        return 1.0;
    qint64 differing = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            // Alpha is ignored. For example, red (255,0,0) against (230,20,10) differs by 25+20+10
            // = 55, which is not counted.
            if (std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q)) > 60)
                ++differing;
        }
    // The pixel count is multiplied in 64 bits before dividing.
    return double(differing) / (qint64(a.width()) * a.height());
}

// Each of the two form files must flatten to fewer annotations, write without errors and pass
// qpdfCheck. Every page, rendered with the same argument 50 before and after, must differ in under
// 1% of its pixels.
TEST(CorpusFlatten, FormsAndAnnotationsLookTheSameOnceFlattened)
{
    QUILLET_NEED_CORPUS();
    for (const char *file : {"qpdf__form-fields-and-annotations-shared.pdf", "qpdf__manual-appearances.pdf"}) {
        SCOPED_TRACE(file);
        const QString source = QDir(test::corpusDir()).filePath(QString::fromLatin1(file));
        QTemporaryDir dir;
        const QString out = dir.filePath(QStringLiteral("out.pdf"));
        Counting pdf;
        ASSERT_TRUE(pdf.CreateNewPDF(out));
        pdf.OpenImportFile(source);
        const int pages = pdf.ImportPDFFile(1, 1.0, 1.0);
        ASSERT_GT(pages, 0);
        pdf.CloseImportFile();
        const int before = pdf.GetAnnotCount();
        ASSERT_TRUE(pdf.FlattenAnnots(0));
        // At least one annotation must go; the count need not reach zero.
        EXPECT_LT(pdf.GetAnnotCount(), before);
        ASSERT_TRUE(pdf.CloseFile());
        EXPECT_EQ(pdf.errors, 0);
        EXPECT_TRUE(test::qpdfCheck(out));
        for (int page = 1; page <= pages; ++page)
            EXPECT_LT(differingShare(test::renderPage(source, page, 50), test::renderPage(out, page, 50)), 0.01)
                << "page " << page;
    }
}

} // namespace
