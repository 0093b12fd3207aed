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

class Recording : public DynaPDFMBS
{
public:
    QStringList errors;
    QStringList warnings; // a repair QPDF made and told, which the user sees
    int Event_Error(int, const QString &message, int type) override
    {
        if (type & ErrorTypeError)
            errors << message;
        if (type & ErrorTypeWarning)
            warnings << message;
        return 0;
    }
    std::string told() const { return (errors + warnings).join(u'\n').toStdString(); }
};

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
    ASSERT_EQ(pages, int(c.pagesLeft.size())) << pdf.errors.join(u'\n').toStdString();
    for (int p = 1; p <= pages; ++p) {
        ASSERT_TRUE(pdf.EditPage(p));
        pdf.SetFont(QStringLiteral("Liberation Sans"), 0, 12, true, 2);
        pdf.SetFillColor(DynaPDFMBS::RGB(0, 0, 255));
        pdf.WriteAngleText(QStringLiteral("Stamp%1").arg(p), 0, 40, 40, 0, 0);
        ASSERT_TRUE(pdf.EndPage());
    }
    EXPECT_FALSE(pdf.EditPage(pages + 1)) << "no page beyond the real ones";
    ASSERT_TRUE(pdf.CloseFile()) << pdf.errors.join(u'\n').toStdString();
    EXPECT_TRUE(pdf.errors.size() == 1 && pdf.errors[0].contains(QStringLiteral("EditPage")))
        << pdf.errors.join(u'\n').toStdString();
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
// them. An entry is a page when it is a dictionary of /Type /Page, or one
// without a /Type that carries a page's content, box or resources; the file
// says /Count as its writer meant it, which is the count poppler reports.
struct KidCase
{
    const char *name;
    test::TreeKid kid;
    int pages; // 3: the entry is no page; 4: it is a (blank) page
};

void PrintTo(const KidCase &c, std::ostream *os) { *os << c.name; }

class KidsOfThePageTree : public test::PdfLayerTest, public ::testing::WithParamInterface<KidCase>
{
};

TEST_P(KidsOfThePageTree, ArePagesAsPopplerCountsThemAndTheRestIsDropped)
{
    const KidCase &c = GetParam();
    ASSERT_TRUE(test::writePdfFile(path("in.pdf"), test::makeThreePagesWithKid(c.kid, c.pages)));
    ASSERT_EQ(test::pdfPageCount(path("in.pdf")), c.pages) << "poppler's count";
    {
        Recording source;
        EXPECT_EQ(source.OpenImportFile(path("in.pdf"), 0, QString()), 0) << source.errors.join(u'\n').toStdString();
        EXPECT_EQ(source.GetInPageCount(), c.pages);
        EXPECT_TRUE(source.errors.isEmpty()) << source.errors.join(u'\n').toStdString();
    }
    Recording pdf;
    ASSERT_EQ(open(pdf, path("in.pdf"), path("out.pdf")), c.pages) << pdf.errors.join(u'\n').toStdString();
    for (int p = 1; p <= c.pages; ++p) {
        ASSERT_TRUE(pdf.EditPage(p));
        pdf.SetFont(QStringLiteral("Liberation Sans"), 0, 12, true, 2);
        pdf.WriteAngleText(QStringLiteral("Stamp%1").arg(p), 0, 40, 40, 0, 0);
        ASSERT_TRUE(pdf.EndPage());
    }
    ASSERT_TRUE(pdf.CloseFile()) << pdf.errors.join(u'\n').toStdString();
    EXPECT_TRUE(pdf.errors.isEmpty()) << pdf.errors.join(u'\n').toStdString();
    QString check;
    EXPECT_TRUE(test::qpdfCheck(path("out.pdf"), &check)) << check.toStdString();
    ASSERT_EQ(test::pdfPageCount(path("out.pdf")), c.pages);
    // The pages keep their order, and what they inherited: the root's font
    // shows their text, its MediaBox their size.
    QStringList expected{QStringLiteral("Page 1"), QStringLiteral("Page 2"), QStringLiteral("Page 3")};
    if (c.pages == 4)
        expected.insert(1, QString());
    for (int p = 1; p <= c.pages; ++p) {
        SCOPED_TRACE(p);
        const QString text = test::pdfText(path("out.pdf"), p);
        EXPECT_TRUE(text.contains(QStringLiteral("Stamp%1").arg(p))) << text.toStdString();
        if (!expected[p - 1].isEmpty()) {
            EXPECT_TRUE(text.contains(expected[p - 1])) << text.toStdString();
        }
        const QImage page = test::renderPage(path("out.pdf"), p, 72);
        EXPECT_EQ(page.size(), QSize(300, 300));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Entries, KidsOfThePageTree,
    ::testing::Values(
        KidCase{"DirectNull", {"null", {}, false}, 3},
        KidCase{"MissingObject", {"99 0 R", {}, false}, 3},
        KidCase{"EmptyDictionary", {"<< >>", {}, false}, 3},
        KidCase{"EmptyDictionaryObject", {{}, "<< >>", false}, 3},
        KidCase{"Font", {{}, "<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>", false}, 3},
        KidCase{"Number", {"5", {}, false}, 3},
        KidCase{"String", {"(Page)", {}, false}, 3},
        KidCase{"Name", {"/Page", {}, false}, 3},
        KidCase{"Array", {"[1 0 R]", {}, false}, 3},
        KidCase{"Stream", {{}, "/Type /Page", true}, 3},
        KidCase{"NodeWithoutKids", {{}, "<< /Type /Pages /Count 0 >>", false}, 3},
        KidCase{"NodeWithEmptyKids", {{}, "<< /Kids [] /Count 0 >>", false}, 3},
        KidCase{"OtherType", {{}, "<< /Type /XObject /Contents 6 0 R >>", false}, 3},
        KidCase{"UntypedWithOnlyRotate", {{}, "<< /Rotate 90 >>", false}, 3},
        KidCase{"UntypedWithOnlyAnnots", {{}, "<< /Annots [] >>", false}, 3},
        KidCase{"TypedPage", {{}, "<< /Type /Page >>", false}, 4},
        KidCase{"DirectTypedPage", {"<< /Type /Page >>", {}, false}, 4},
        KidCase{"UntypedWithMediaBox", {{}, "<< /MediaBox [0 0 300 300] >>", false}, 4},
        KidCase{"UntypedWithContents", {{}, "<< /Contents 6 0 R >>", false}, 4},
        KidCase{"UntypedWithResources", {{}, "<< /Resources << >> >>", false}, 4}),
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
// tree is rebuilt without that node.
TEST_F(PageTree, DroppingAnEntryKeepsWhatInnerNodesGaveTheirPages)
{
    test::PdfWriter writer;
    writer.add("<< /Type /Catalog /Pages 2 0 R >>");
    writer.add("<< /Type /Pages /Kids [null 3 0 R] /Count 2 >>");
    writer.add("<< /Type /Pages /Parent 2 0 R /Kids [5 0 R 7 0 R] /Count 2 /MediaBox [0 0 200 400]"
               " /CropBox [0 0 200 300] /Rotate 90 /Resources << /Font << /F1 4 0 R >> >> >>");
    writer.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    for (int n = 1; n <= 2; ++n) {
        writer.add("<< /Type /Page /Parent 3 0 R /Contents " + test::objectRef(writer.next() + 1) + " >>");
        writer.addStream(QByteArray(), "BT /F1 20 Tf 20 150 Td (Page " + QByteArray::number(n) + ") Tj ET");
    }
    ASSERT_TRUE(test::writePdfFile(path("in.pdf"), writer.finish()));
    Recording pdf;
    ASSERT_EQ(open(pdf, path("in.pdf"), path("out.pdf")), 2) << pdf.errors.join(u'\n').toStdString();
    ASSERT_TRUE(pdf.CloseFile()) << pdf.errors.join(u'\n').toStdString();
    for (int p = 1; p <= 2; ++p) {
        SCOPED_TRACE(p);
        // Turned text comes out a line per glyph row.
        const QString text = test::pdfText(path("out.pdf"), p).simplified().remove(u' ');
        EXPECT_TRUE(text.contains(QStringLiteral("Page%1").arg(p))) << text.toStdString();
        EXPECT_EQ(test::renderPage(path("out.pdf"), p, 72).size(), QSize(300, 200)) << "cropped and turned";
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
