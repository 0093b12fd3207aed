// Page trees as damaged and unusual files hold them: only page dictionaries
// are pages, however deep they sit; nothing else is stamped or counted.

#include "pdf/dynapdf.h"
#include "tests/support/pdf_inspect.h"
#include "tests/support/pdf_layer_test.h"
#include "tests/support/test_pdfs.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFWriter.hh>

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QImage>

#include <functional>
#include <string>

using namespace quillet;

namespace {

using Recording = test::TellingPdf;

// Stamps "StampN" on each of the `pages` pages of `pdf`, opened on `out`,
// and writes it: the copy must be clean for QPDF and hold that many pages.
void stampEveryPageAndWrite(Recording &pdf, int pages, const QString &out)
{
    ASSERT_NO_FATAL_FAILURE(test::stampEachPage(pdf, pages));
    ASSERT_TRUE(pdf.CloseFile()) << pdf.told();
    EXPECT_TRUE(pdf.errors.isEmpty() && pdf.warnings.isEmpty()) << pdf.told();
    QString check;
    EXPECT_TRUE(test::qpdfCheck(out, &check)) << check.toStdString();
    ASSERT_EQ(test::pdfPageCount(out), pages);
}

// The root's kids under `levels` further /Pages nodes, one inside the other.
void nestKids(QPDF &pdf, int levels)
{
    QPDFObjectHandle root = pdf.getRoot().getKey("/Pages");
    QPDFObjectHandle kids = root.getKey("/Kids");
    const long long count = root.getKey("/Count").getIntValue();
    QPDFObjectHandle parent = root;
    for (int i = 0; i < levels; ++i) {
        QPDFObjectHandle node = pdf.makeIndirectObject(QPDFObjectHandle::newDictionary());
        node.replaceKey("/Type", QPDFObjectHandle::newName("/Pages"));
        node.replaceKey("/Parent", parent);
        node.replaceKey("/Count", QPDFObjectHandle::newInteger(count));
        parent.replaceKey("/Kids", QPDFObjectHandle::newArray({node}));
        parent = node;
    }
    parent.replaceKey("/Kids", kids);
    for (int i = 0; i < kids.getArrayNItems(); ++i)
        kids.getArrayItem(i).replaceKey("/Parent", parent);
}

void insertKid(QPDF &pdf, int at, QPDFObjectHandle kid)
{
    QPDFObjectHandle root = pdf.getRoot().getKey("/Pages");
    root.getKey("/Kids").insertItem(at, kid);
    root.replaceKey("/Count", QPDFObjectHandle::newInteger(root.getKey("/Count").getIntValue() + 1));
}

QPDFObjectHandle streamKid(QPDF &pdf)
{
    QPDFObjectHandle stream = QPDFObjectHandle::newStream(&pdf, "BT /F1 40 Tf 10 10 Td (Stream kid) Tj ET");
    stream.getDict().replaceKey("/Type", QPDFObjectHandle::newName("/Page"));
    return stream;
}

// Page (1-based) made an unreadable object: QPDF finds null in its place.
void breakPage(QPDF &pdf, int page)
{
    QPDFObjectHandle kids = pdf.getRoot().getKey("/Pages").getKey("/Kids");
    pdf.replaceObject(kids.getArrayItem(page - 1).getObjGen(), QPDFObjectHandle::newNull());
}

struct TreeCase
{
    const char *name;
    int sourcePages; // of the numbered source, before the damage
    std::function<void(QPDF &)> damage;
    std::vector<int> pagesLeft; // the source's pages the output holds; empty: refused
};

void PrintTo(const TreeCase &c, std::ostream *os) { *os << c.name; }

class PageTree : public test::PdfLayerTest, public ::testing::WithParamInterface<TreeCase>
{
};

TEST_P(PageTree, OnlyPageDictionariesAreImportedStampedAndWritten)
{
    const TreeCase &c = GetParam();
    ASSERT_TRUE(test::makeNumberedPdf(path("plain.pdf"), c.sourcePages));
    {
        QPDF pdf;
        pdf.processFile(QFile::encodeName(path("plain.pdf")).constData());
        c.damage(pdf);
        const QByteArray out = QFile::encodeName(path("in.pdf"));
        QPDFWriter writer(pdf, out.constData());
        writer.write();
    }
    {
        Recording source;
        source.OpenImportFile(path("in.pdf"), 0, QString());
        EXPECT_EQ(source.GetInPageCount(), c.pagesLeft.empty() ? -1 : int(c.pagesLeft.size()));
    }
    Recording pdf;
    const int pages = open(pdf, path("in.pdf"), path("out.pdf"));
    if (c.pagesLeft.empty()) {
        EXPECT_LT(pages, 0);
        EXPECT_FALSE(pdf.errors.isEmpty()) << "the refusal is told";
        EXPECT_FALSE(pdf.CloseFile());
        EXPECT_FALSE(QFileInfo::exists(path("out.pdf")));
        return;
    }
    ASSERT_EQ(pages, int(c.pagesLeft.size())) << pdf.told();
    for (int p = 1; p <= pages; ++p) {
        ASSERT_TRUE(pdf.EditPage(p));
        pdf.SetFont(QStringLiteral("Liberation Sans"), 0, 12, true, 2);
        pdf.SetFillColor(DynaPDFMBS::RGB(0, 0, 255));
        pdf.WriteAngleText(QStringLiteral("Stamp%1").arg(p), 0, 40, 40, 0, 0);
        ASSERT_TRUE(pdf.EndPage());
    }
    EXPECT_FALSE(pdf.EditPage(pages + 1)) << "no page beyond the real ones";
    ASSERT_TRUE(pdf.CloseFile()) << pdf.told();
    EXPECT_TRUE(pdf.errors.size() == 1 && pdf.errors[0].contains(QStringLiteral("EditPage")))
        << pdf.told();
    QString check;
    EXPECT_TRUE(test::qpdfCheck(path("out.pdf"), &check)) << check.toStdString();
    ASSERT_EQ(test::pdfPageCount(path("out.pdf")), pages);
    for (int p = 1; p <= pages; ++p) {
        SCOPED_TRACE(p);
        const QString text = test::pdfText(path("out.pdf"), p);
        EXPECT_TRUE(text.contains(QStringLiteral("Page %1").arg(c.pagesLeft[std::size_t(p - 1)]))) << text.toStdString();
        EXPECT_TRUE(text.contains(QStringLiteral("Stamp%1").arg(p))) << text.toStdString();
        EXPECT_FALSE(text.contains(QStringLiteral("Stream kid")));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Files, PageTree,
    ::testing::Values(
        TreeCase{"StreamKid", 3, [](QPDF &pdf) { insertKid(pdf, 1, streamKid(pdf)); }, {1, 2, 3}},
        TreeCase{"NumberKids", 2,
                 [](QPDF &pdf) {
                     insertKid(pdf, 0, QPDFObjectHandle::newInteger(5));
                     insertKid(pdf, 2, pdf.makeIndirectObject(QPDFObjectHandle::newInteger(4)));
                 },
                 {1, 2}},
        TreeCase{"UnreadablePage", 3, [](QPDF &pdf) { breakPage(pdf, 2); }, {1, 3}},
        TreeCase{"OnlyPageUnreadable", 1, [](QPDF &pdf) { breakPage(pdf, 1); }, {}},
        TreeCase{"OnlyStreamKids", 1,
                 [](QPDF &pdf) {
                     QPDFObjectHandle root = pdf.getRoot().getKey("/Pages");
                     root.replaceKey("/Kids", QPDFObjectHandle::newArray({streamKid(pdf), streamKid(pdf)}));
                     root.replaceKey("/Count", QPDFObjectHandle::newInteger(2));
                 },
                 {}},
        TreeCase{"DeepValidTree", 3, [](QPDF &pdf) { nestKids(pdf, 300); }, {1, 2, 3}},
        TreeCase{"DeepTreeWithStreamKid", 3,
                 [](QPDF &pdf) {
                     insertKid(pdf, 2, streamKid(pdf));
                     nestKids(pdf, 260);
                 },
                 {1, 2, 3}},
        TreeCase{"TooDeepToRead", 1, [](QPDF &pdf) { nestKids(pdf, 5000); }, {}}),
    [](const auto &info) { return std::string(info.param.name); });

// One entry among the kids of a three-page file, as files in the wild hold
// them. Readers show every dictionary without /Kids as a page; the entry is
// dropped only when no reader would make sense of it as one (no dictionary,
// an empty one, or another kind of object without a page's keys). The file
// says /Count as its writer meant it, which is the count poppler reports.
struct KidCase
{
    const char *name;
    test::TreeKid kid;
    const char *shown; // the text of the entry's page as poppler shows it; nullptr: no page
};

void PrintTo(const KidCase &c, std::ostream *os) { *os << c.name; }

class KidsOfThePageTree : public test::PdfLayerTest, public ::testing::WithParamInterface<KidCase>
{
};

TEST_P(KidsOfThePageTree, AreDroppedOnlyWhenNoReaderShowsThemAsPages)
{
    const KidCase &c = GetParam();
    const int pages = c.shown ? 4 : 3;
    ASSERT_TRUE(test::writePdfFile(path("in.pdf"), test::makeThreePagesWithKid(c.kid, pages)));
    ASSERT_EQ(test::pdfPageCount(path("in.pdf")), pages) << "poppler's count";
    QStringList expected{QStringLiteral("Page 1"), QStringLiteral("Page 2"), QStringLiteral("Page 3")};
    if (c.shown) {
        expected.insert(1, QString::fromLatin1(c.shown));
        // Poppler shows the entry as a page, with what it draws; a kid that
        // is no reference it refuses with every kid after it (QPDF and
        // mupdf show it).
        const bool direct = !c.kid.direct.isEmpty();
        for (int p = 1; p <= pages && !direct; ++p)
            EXPECT_EQ(test::pdfText(path("in.pdf"), p).simplified(), expected[p - 1]) << "page " << p;
    }
    {
        Recording source;
        EXPECT_EQ(source.OpenImportFile(path("in.pdf"), 0, QString()), 0) << source.errors.join(u'\n').toStdString();
        EXPECT_EQ(source.GetInPageCount(), pages);
        EXPECT_TRUE(source.errors.isEmpty() && source.warnings.isEmpty()) << source.told();
    }
    Recording pdf;
    ASSERT_EQ(open(pdf, path("in.pdf"), path("out.pdf")), pages) << pdf.told();
    ASSERT_NO_FATAL_FAILURE(stampEveryPageAndWrite(pdf, pages, path("out.pdf")));
    // Page by page as poppler shows the source, each with its own stamp; the
    // pages keep what they inherited: the root's font shows their text, its
    // MediaBox their size.
    for (int p = 1; p <= pages; ++p) {
        SCOPED_TRACE(p);
        QString text = test::pdfText(path("out.pdf"), p);
        const QString stamp = QStringLiteral("Stamp%1").arg(p);
        EXPECT_TRUE(text.contains(stamp)) << text.toStdString();
        EXPECT_EQ(text.remove(stamp).simplified(), expected[p - 1]);
        const QImage page = test::renderPage(path("out.pdf"), p, 72);
        EXPECT_EQ(page.size(), QSize(300, 300));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Entries, KidsOfThePageTree,
    ::testing::Values(
        KidCase{"DirectNull", {"null", {}, false}, nullptr},
        KidCase{"MissingObject", {"99 0 R", {}, false}, nullptr},
        KidCase{"EmptyDictionary", {"<< >>", {}, false}, nullptr},
        KidCase{"EmptyDictionaryObject", {{}, "<< >>", false}, nullptr},
        KidCase{"Font", {{}, "<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>", false}, nullptr},
        KidCase{"Number", {"5", {}, false}, nullptr},
        KidCase{"String", {"(Page)", {}, false}, nullptr},
        KidCase{"Name", {"/Page", {}, false}, nullptr},
        KidCase{"Array", {"[1 0 R]", {}, false}, nullptr},
        KidCase{"Stream", {{}, "/Type /Page", true}, nullptr},
        KidCase{"NodeWithoutKids", {{}, "<< /Type /Pages /Count 0 >>", false}, nullptr},
        KidCase{"NodeWithEmptyKids", {{}, "<< /Kids [] /Count 0 >>", false}, nullptr},
        KidCase{"TypedPage", {{}, "<< /Type /Page >>", false}, ""},
        KidCase{"DirectTypedPage", {"<< /Type /Page >>", {}, false}, ""},
        KidCase{"LowerCaseType", {{}, "<< /Type /page /Parent 2 0 R /Contents @INSERTED >>", false}, "Inserted"},
        KidCase{"TemplateType", {{}, "<< /Type /Template /Parent 2 0 R /Contents @INSERTED >>", false}, "Inserted"},
        KidCase{"UntypedWithContents", {{}, "<< /Contents @INSERTED >>", false}, "Inserted"},
        KidCase{"DirectUntypedWithContents", {"<< /Contents @INSERTED >>", {}, false}, "Inserted"},
        KidCase{"UntypedBlankWithOnlyParent", {{}, "<< /Parent 2 0 R >>", false}, ""},
        KidCase{"NodeWithoutKidsButContents", {{}, "<< /Type /Pages /Count 1 /Contents @INSERTED >>", false},
                "Inserted"},
        KidCase{"OtherTypeWithContents", {{}, "<< /Type /XObject /Contents @INSERTED >>", false}, "Inserted"},
        KidCase{"OtherTypeWithParent", {{}, "<< /Type /Foo /Parent 2 0 R >>", false}, ""},
        KidCase{"UntypedWithMediaBox", {{}, "<< /MediaBox [0 0 300 300] >>", false}, ""},
        KidCase{"UntypedWithResources", {{}, "<< /Resources << >> >>", false}, ""},
        KidCase{"UntypedWithOnlyRotate", {{}, "<< /Rotate 90 >>", false}, ""},
        KidCase{"UntypedWithOnlyAnnots", {{}, "<< /Annots [] >>", false}, ""},
        // The type alone decides: no /Parent, no page's key.
        KidCase{"LowerCaseTypeAlone", {{}, "<< /Type /page >>", false}, ""},
        KidCase{"TemplateTypeAlone", {{}, "<< /Type /Template >>", false}, ""},
        KidCase{"UntypedWithoutPageKeys", {{}, "<< /Count 1 >>", false}, ""},
        KidCase{"OtherTypeWithParentOfAnotherNode", {{}, "<< /Type /Foo /Parent 3 0 R >>", false}, nullptr},
        // An object the file holds that is null, read as it is.
        KidCase{"NullObject", {{}, "null", false}, nullptr}),
    [](const auto &info) { return std::string(info.param.name); });

// A kid whose object the file holds but QPDF cannot read: QPDF gives up on
// a whole object over one integer beyond 64 bits and reads null, which
// would drop the page without a word. mupdf shows such a page and its text;
// it is read again with the integer clamped, or the file is refused naming
// the page.
struct UnreadableCase
{
    const char *name;
    QByteArray kid; // the object listed between pages 1 and 2, as makeThreePagesWithKid writes it
    enum Outcome
    {
        Recovered,
        TooLargeToNumber, // kept, and refused when numbered as any page that large
        Refused,          // "page 2 cannot be read"
    } outcome;
};

void PrintTo(const UnreadableCase &c, std::ostream *os) { *os << c.name; }

class UnreadableKids : public test::PdfLayerTest, public ::testing::WithParamInterface<UnreadableCase>
{
};

TEST_P(UnreadableKids, AreReadAgainOrTheFileIsRefusedNamingThePage)
{
    const UnreadableCase &c = GetParam();
    QUILLET_NEED_TOOL(QStringLiteral("mutool"));
    ASSERT_TRUE(test::writePdfFile(path("in.pdf"), test::makeThreePagesWithKid({{}, c.kid, false}, 4)));
    const QStringList expected{QStringLiteral("Page 1"), QStringLiteral("Inserted"), QStringLiteral("Page 2"),
                               QStringLiteral("Page 3")};
    {
        QPDF qpdf;
        qpdf.setSuppressWarnings(true);
        qpdf.processFile(QFile::encodeName(path("in.pdf")).constData());
        ASSERT_TRUE(qpdf.getRoot().getKey("/Pages").getKey("/Kids").getArrayItem(1).isNull())
            << "the fixture is an object QPDF cannot read";
    }
    if (c.outcome != UnreadableCase::Refused) {
        // The reader that shows the page is the reference, page by page.
        for (int p = 1; p <= 4; ++p)
            EXPECT_EQ(test::pdfTextWithMupdf(path("in.pdf"), p).simplified(), expected[p - 1]) << "mupdf, page " << p;
    }
    Recording pdf;
    const int pages = open(pdf, path("in.pdf"), path("out.pdf"));
    if (c.outcome == UnreadableCase::Refused) {
        EXPECT_LT(pages, 0);
        ASSERT_FALSE(pdf.errors.isEmpty());
        EXPECT_TRUE(pdf.errors.front().contains(QStringLiteral("page 2 cannot be read")))
            << pdf.errors.front().toStdString();
        EXPECT_FALSE(pdf.CloseFile());
        EXPECT_FALSE(QFileInfo::exists(path("out.pdf")));
        return;
    }
    ASSERT_EQ(pages, 4) << pdf.told();
    EXPECT_TRUE(pdf.errors.isEmpty()) << pdf.told();
    EXPECT_FALSE(pdf.warnings.isEmpty()) << "the repair is told";
    pdf.warnings.clear();
    if (c.outcome == UnreadableCase::TooLargeToNumber) {
        ASSERT_TRUE(pdf.EditPage(1)) << pdf.told();
        ASSERT_TRUE(pdf.EndPage()) << pdf.told();
        EXPECT_FALSE(pdf.EditPage(2));
        ASSERT_FALSE(pdf.errors.isEmpty());
        EXPECT_TRUE(pdf.errors.front().contains(QStringLiteral("Page 2 cannot be numbered"))) << pdf.told();
        return;
    }
    ASSERT_NO_FATAL_FAILURE(stampEveryPageAndWrite(pdf, 4, path("out.pdf"))) << pdf.told();
    for (int p = 1; p <= 4; ++p) {
        SCOPED_TRACE(p);
        QString text = test::pdfTextWithMupdf(path("out.pdf"), p);
        const QString stamp = QStringLiteral("Stamp%1").arg(p);
        EXPECT_TRUE(text.contains(stamp)) << text.toStdString();
        EXPECT_EQ(text.remove(stamp).simplified(), expected[p - 1]);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Objects, UnreadableKids,
    ::testing::Values(
        UnreadableCase{"IntegerBeyond64BitsInTheBox",
                       "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 9223372036854775808] /Contents @INSERTED >>",
                       UnreadableCase::TooLargeToNumber},
        UnreadableCase{"IntegerBeyond64BitsElsewhere",
                       "<< /Type /Page /Parent 2 0 R /StructParents 99999999999999999999999 /Contents @INSERTED >>",
                       UnreadableCase::Recovered},
        UnreadableCase{"NegativeIntegerBeyond64Bits",
                       "<< /Type /Page /Parent 2 0 R /Contents @INSERTED /PieceInfo << /A [-9223372036854775809] >> >>",
                       UnreadableCase::Recovered},
        UnreadableCase{"ReferenceBeyondObjectNumbers",
                       "<< /Type /Page /Parent 2 0 R /Contents @INSERTED /Annots 99999999999999999999 0 R >>",
                       UnreadableCase::Recovered},
        UnreadableCase{"IntegerBeyond64BitsInAnUnfinishedDictionary",
                       "<< /Type /Page /Parent 2 0 R /Contents @INSERTED /Foo 99999999999999999999",
                       UnreadableCase::Refused}),
    [](const auto &info) { return std::string(info.param.name); });

// Whatever the tree holds, a refusal says what is wrong with the file, never
// what QPDF's objects were asked.
TEST_F(PageTree, RefusalsOfTheTreeSpeakOfTheFile)
{
    const struct
    {
        const char *name;
        QByteArray pages; // the catalog's /Pages
    } cases[] = {
        {"null", "null"},
        {"number", "7"},
        {"empty dictionary", "<< >>"},
        {"kids of no page", "<< /Type /Pages /Kids [null 5 << >>] /Count 3 >>"},
        {"kids not an array", "<< /Type /Pages /Kids 4 /Count 1 >>"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        test::PdfWriter writer;
        writer.add("<< /Type /Catalog /Pages " + c.pages + " >>");
        ASSERT_TRUE(test::writePdfFile(path("in.pdf"), writer.finish()));
        Recording pdf;
        EXPECT_LT(open(pdf, path("in.pdf"), path("out.pdf")), 0);
        ASSERT_FALSE(pdf.errors.isEmpty());
        const QString message = pdf.errors.front();
        EXPECT_TRUE(message.contains(QStringLiteral("the file has no pages"))) << message.toStdString();
        for (const char *internal : {"operation for", "attempted on object", "QPDF", "/Kids", "null"})
            EXPECT_FALSE(message.contains(QLatin1String(internal))) << message.toStdString();
        EXPECT_FALSE(pdf.CloseFile());
        EXPECT_FALSE(QFileInfo::exists(path("out.pdf")));
    }
}

// Pages under an inner node take its box, turn and font with them when the
// tree is rebuilt without that node, the nearest node's over the root's;
// what a page has of its own stays its own.
TEST_F(PageTree, DroppingAnEntryKeepsWhatInnerNodesGaveTheirPages)
{
    test::PdfWriter writer;
    writer.add("<< /Type /Catalog /Pages 2 0 R >>");
    writer.add("<< /Type /Pages /Kids [null 3 0 R] /Count 3 /MediaBox [0 0 600 600] /Rotate 180 >>");
    writer.add("<< /Type /Pages /Parent 2 0 R /Kids [6 0 R 8 0 R 10 0 R] /Count 3 /MediaBox [0 0 200 400]"
               " /CropBox [0 0 200 300] /Rotate 90 /Resources << /Font << /F1 4 0 R >> >> >>");
    writer.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    writer.add("<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>");
    for (int n = 1; n <= 2; ++n) {
        writer.add("<< /Type /Page /Parent 3 0 R /Contents " + test::objectRef(writer.next() + 1) + " >>");
        writer.addStream(QByteArray(), "BT /F1 20 Tf 20 150 Td (Page " + QByteArray::number(n) + ") Tj ET");
    }
    // Each value of its own differs from the inherited one in what poppler
    // shows: the box and crop in the size (poppler crops to the MediaBox),
    // the turn in the orientation, the font by name only it defines.
    writer.add("<< /Type /Page /Parent 3 0 R /MediaBox [0 0 500 250] /CropBox [0 0 400 250] /Rotate 0"
               " /Resources << /Font << /F2 5 0 R >> >> /Contents 11 0 R >>");
    writer.addStream(QByteArray(), "BT /F2 20 Tf 20 150 Td (Own page) Tj ET");
    ASSERT_TRUE(test::writePdfFile(path("in.pdf"), writer.finish()));
    Recording pdf;
    ASSERT_EQ(open(pdf, path("in.pdf"), path("out.pdf")), 3) << pdf.told();
    ASSERT_TRUE(pdf.CloseFile()) << pdf.told();
    for (int p = 1; p <= 2; ++p) {
        SCOPED_TRACE(p);
        // Turned text comes out a line per glyph row.
        const QString text = test::pdfText(path("out.pdf"), p).simplified().remove(u' ');
        EXPECT_TRUE(text.contains(QStringLiteral("Page%1").arg(p))) << text.toStdString();
        EXPECT_EQ(test::renderPage(path("out.pdf"), p, 72).size(), QSize(300, 200)) << "cropped and turned";
    }
    EXPECT_EQ(test::pdfText(path("out.pdf"), 3).simplified(), QStringLiteral("Own page"));
    EXPECT_EQ(test::renderPage(path("out.pdf"), 3, 72).size(), QSize(400, 250)) << "its own box, crop and turn";
}

// Pages and nodes listed more than once, loops, and nodes not typed as
// such. Readers show a page listed twice twice, so the copy holds it twice,
// each stamped on its own; a node met again is not read again, and the file
// is not refused for it; a node's /Type is repaired without a word.
TEST_F(PageTree, UnusualTreesAreReadWithoutRefusingTheFile)
{
    const struct
    {
        const char *name;
        QByteArray rootKids, rootCount, nodeKids; // the node is object 4
        QStringList shown;                         // page by page
        QByteArray nodeType = "/Type /Pages";
        QByteArray rootType = "/Type /Pages";
        bool popplerAgrees = false; // poppler shows the source as shown
    } cases[] = {
        {"page listed twice", "6 0 R 8 0 R 6 0 R", "3", "10 0 R", {"Page 1", "Page 2", "Page 1"}},
        {"page listed twice under two nodes", "6 0 R 4 0 R", "3", "8 0 R 6 0 R", {"Page 1", "Page 2", "Page 1"}},
        {"node listed twice", "4 0 R 10 0 R 4 0 R", "5", "6 0 R 8 0 R", {"Page 1", "Page 2", "Page 3"}},
        {"loop to the root", "4 0 R 10 0 R", "3", "6 0 R 2 0 R 8 0 R", {"Page 1", "Page 2", "Page 3"}},
        {"node its own kid", "4 0 R 10 0 R", "3", "6 0 R 4 0 R 8 0 R", {"Page 1", "Page 2", "Page 3"}},
        {"node without a type", "4 0 R 10 0 R", "3", "6 0 R 8 0 R", {"Page 1", "Page 2", "Page 3"}, ""},
        {"node typed in lower case", "4 0 R 10 0 R", "3", "6 0 R 8 0 R", {"Page 1", "Page 2", "Page 3"},
         "/Type /pages"},
        // A /Kids array makes a node whatever the /Type: the root so for
        // every reader; an inner one poppler and mupdf show as one blank
        // page, hiding its kids, which are kept here.
        {"root typed as a page", "4 0 R 10 0 R", "3", "6 0 R 8 0 R", {"Page 1", "Page 2", "Page 3"},
         "/Type /Pages", "/Type /Page", true},
        {"root typed as a page, without kids of its own", "10 0 R", "1", "6 0 R 8 0 R", {"Page 3"},
         "/Type /Pages", "/Type /Page", true},
        {"root typed as a page, with empty kids", "", "1", "6 0 R 8 0 R", {""}, "/Type /Pages", "/Type /Page"},
        {"node typed as a page", "4 0 R 10 0 R", "3", "6 0 R 8 0 R", {"Page 1", "Page 2", "Page 3"},
         "/Type /Page"},
        {"node typed as a page under a root typed so", "4 0 R 10 0 R", "3", "6 0 R 8 0 R",
         {"Page 1", "Page 2", "Page 3"}, "/Type /Page", "/Type /Page"},
        // Without a page among its kids, it stands as the blank page
        // poppler and mupdf show.
        {"node typed as a page, its kids no pages", "4 0 R 10 0 R", "2", "null 3 0 R", {"", "Page 3"},
         "/Type /Page", "/Type /Pages", true},
        {"node typed as a page, without kids", "4 0 R 10 0 R", "2", "", {"", "Page 3"}, "/Type /Page",
         "/Type /Pages", true},
        {"node typed as a page, its kid a loop", "6 0 R 4 0 R 10 0 R", "3", "2 0 R", {"Page 1", "", "Page 3"},
         "/Type /Page", "/Type /Pages", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case to its end: a fatal failure of one leaves the others run.
        [&] {
            test::PdfWriter writer;
            writer.add("<< /Type /Catalog /Pages 2 0 R >>");
            writer.add("<< " + c.rootType + " /Kids [" + c.rootKids + "] /Count " + c.rootCount +
                       " /MediaBox [0 0 300 300] /Resources << /Font << /F1 3 0 R >> >> >>");
            writer.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
            writer.add("<< " + c.nodeType + " /Parent 2 0 R /Kids [" + c.nodeKids + "] /Count 2 >>");
            for (int n = 1; n <= 3; ++n) {
                writer.addStream(QByteArray(), "BT /F1 24 Tf 60 150 Td (Page " + QByteArray::number(n) + ") Tj ET");
                writer.add("<< /Type /Page /Parent 2 0 R /Contents " + test::objectRef(writer.next() - 1) + " >>");
            }
            ASSERT_TRUE(test::writePdfFile(path("in.pdf"), writer.finish()));
            const int pages = int(c.shown.size());
            for (int p = 1; p <= pages && c.popplerAgrees; ++p)
                EXPECT_EQ(test::pdfText(path("in.pdf"), p).simplified(), c.shown[p - 1]) << "poppler, page " << p;
            Recording pdf;
            ASSERT_EQ(open(pdf, path("in.pdf"), path("out.pdf")), pages) << pdf.told();
            ASSERT_NO_FATAL_FAILURE(stampEveryPageAndWrite(pdf, pages, path("out.pdf")));
            for (int p = 1; p <= pages; ++p) {
                QString text = test::pdfText(path("out.pdf"), p);
                const QString stamp = QStringLiteral("Stamp%1").arg(p);
                EXPECT_TRUE(text.contains(stamp)) << "page " << p << ": " << text.toStdString();
                EXPECT_EQ(text.remove(stamp).simplified(), c.shown[p - 1]) << "page " << p;
            }
        }();
    }
}

// A tree QPDF reads as it is stays as it is: what its nodes give their
// pages stays where it was, as it was (here no page is stamped, so nothing
// else moves it).
TEST_F(PageTree, ARegularTreeIsWrittenAsItWas)
{
    test::PdfWriter writer;
    writer.add("<< /Type /Catalog /Pages 2 0 R >>");
    writer.add("<< /Type /Pages /Kids [4 0 R] /Count 2 /MediaBox [0 0 300 300]"
               " /Resources << /Font << /F1 3 0 R >> >> >>");
    writer.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    writer.add("<< /Type /Pages /Parent 2 0 R /Kids [6 0 R 8 0 R] /Count 2 /CropBox [0 0 300 200] /Rotate 90 >>");
    for (int n = 1; n <= 2; ++n) {
        writer.addStream(QByteArray(), "BT /F1 24 Tf 60 150 Td (Page " + QByteArray::number(n) + ") Tj ET");
        writer.add("<< /Type /Page /Parent 4 0 R /Contents " + test::objectRef(writer.next() - 1) + " >>");
    }
    ASSERT_TRUE(test::writePdfFile(path("in.pdf"), writer.finish()));
    Recording pdf;
    ASSERT_EQ(open(pdf, path("in.pdf"), path("out.pdf")), 2) << pdf.told();
    ASSERT_TRUE(pdf.CloseFile()) << pdf.told();
    EXPECT_TRUE(pdf.errors.isEmpty() && pdf.warnings.isEmpty()) << pdf.told();

    QPDF out;
    out.processFile(QFile::encodeName(path("out.pdf")).constData());
    QPDFObjectHandle root = out.getRoot().getKey("/Pages");
    ASSERT_EQ(root.getKey("/Kids").getArrayNItems(), 1);
    QPDFObjectHandle node = root.getKey("/Kids").getArrayItem(0);
    ASSERT_EQ(node.getKey("/Kids").getArrayNItems(), 2);
    EXPECT_TRUE(root.getKey("/MediaBox").isArray() && !root.getKey("/MediaBox").isIndirect());
    EXPECT_TRUE(root.getKey("/Resources").isDictionary() && !root.getKey("/Resources").isIndirect());
    EXPECT_TRUE(node.getKey("/CropBox").isArray() && !node.getKey("/CropBox").isIndirect());
    EXPECT_EQ(node.getKey("/Rotate").getIntValueAsInt(), 90);
    for (int i = 0; i < 2; ++i) {
        QPDFObjectHandle page = node.getKey("/Kids").getArrayItem(i);
        for (const char *key : {"/MediaBox", "/CropBox", "/Rotate", "/Resources"})
            EXPECT_FALSE(page.hasKey(key)) << "page " << i + 1 << " " << key;
    }
    for (int p = 1; p <= 2; ++p) {
        SCOPED_TRACE(p);
        const QString text = test::pdfText(path("out.pdf"), p).simplified().remove(u' ');
        EXPECT_TRUE(text.contains(QStringLiteral("Page%1").arg(p))) << text.toStdString();
        EXPECT_EQ(test::renderPage(path("out.pdf"), p, 72).size(), QSize(200, 300));
    }
}

TEST_F(PageTree, DeepValidSourceIsCleanBeforeAndAfter)
{
    ASSERT_TRUE(test::makeNumberedPdf(path("plain.pdf"), 2));
    {
        QPDF pdf;
        pdf.processFile(QFile::encodeName(path("plain.pdf")).constData());
        nestKids(pdf, 257);
        const QByteArray out = QFile::encodeName(path("in.pdf"));
        QPDFWriter writer(pdf, out.constData());
        writer.write();
    }
    QString check;
    ASSERT_TRUE(test::qpdfCheck(path("in.pdf"), &check)) << check.toStdString();
    Recording pdf;
    ASSERT_EQ(open(pdf, path("in.pdf"), path("out.pdf")), 2);
    ASSERT_TRUE(pdf.EditPage(2));
    pdf.SetFillColor(DynaPDFMBS::RGB(255, 0, 0));
    pdf.Rectangle(30, 40, 20, 20, DynaPDFMBS::FillOnly);
    ASSERT_TRUE(pdf.EndPage());
    ASSERT_TRUE(pdf.CloseFile());
    EXPECT_TRUE(pdf.errors.isEmpty());
    EXPECT_TRUE(test::qpdfCheck(path("out.pdf"), &check)) << check.toStdString();
    EXPECT_EQ(test::pdfPageCount(path("out.pdf")), 2);
    const auto red = test::findColour(test::renderPage(path("out.pdf"), 2), qRgb(255, 0, 0));
    EXPECT_TRUE(red);
}

} // namespace
