// Page trees as damaged and unusual files hold them: only page dictionaries
// are pages, however deep they sit; nothing else is stamped or counted.

#include "pdf/dynapdf.h"
#include "tests/support/pdf_inspect.h"
#include "tests/support/pdf_layer_test.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFWriter.hh>

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>

#include <functional>
#include <string>

using namespace quillet;

namespace {

class Recording : public DynaPDFMBS
{
public:
    QStringList errors;
    int Event_Error(int, const QString &message, int type) override
    {
        if (type & ErrorTypeError)
            errors << message;
        return 0;
    }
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
