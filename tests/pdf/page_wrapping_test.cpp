// Whatever state a page's own content leaves behind, the stamp is drawn in
// the page's initial graphics state, as poppler shows it; content that
// cannot be closed so is refused, naming the page.

#include "pdf/dynapdf.h"
#include "tests/support/pdf_inspect.h"
#include "tests/support/pdf_layer_test.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFWriter.hh>

#include <gtest/gtest.h>

#include <QFile>

#include <ostream>
#include <string>
#include <vector>

using namespace quillet;
using quillet::test::FixturePage;

namespace {

std::string times(const std::string &s, int n)
{
    std::string out;
    out.reserve(s.size() * std::size_t(n));
    for (int i = 0; i < n; ++i)
        out += s;
    return out;
}

// The page's content, its one stream listed `repeats` times in /Contents.
struct WrapCase
{
    const char *name;
    std::string content;
    int repeats = 1;
    // A further stream after it whose data cannot be decoded, so that the
    // page cannot be measured to its end.
    bool undecodableAfter = false;
    // A further stream of content after it, read as if it went on.
    std::string next = {};
    // Text of the page's own that both readers must still show.
    const char *kept = nullptr;
    // What a refusal must say.
    const char *says = nullptr;
};

// A marked-content property list nesting dictionaries and arrays in turn
// `levels` deep, each level holding words that would save or restore the
// state were they operators; the page's text comes after it, in a scaled
// state the page leaves open.
std::string deepPropertyList(int levels)
{
    std::string s = "q 3 0 0 3 0 0 cm /Span ";
    for (int i = 0; i < levels; ++i)
        s += i % 2 == 0 ? "<< /q Q /A " : "[ q ";
    s += "Q";
    for (int i = levels; i-- > 0;)
        s += i % 2 == 0 ? " /Q q >>" : " Q ]";
    return s + " BDC EMC BT /F1 8 Tf 10 150 Td (Kept) Tj ET";
}

// Arrays nested `levels` deep as the operand of an operator, then the text.
std::string deepOperands(int levels)
{
    return "q 3 0 0 3 0 0 cm " + std::string(std::size_t(levels), '[') + "q" + std::string(std::size_t(levels), ']')
           + " pop BT /F1 8 Tf 10 150 Td (Kept) Tj ET";
}

void PrintTo(const WrapCase &c, std::ostream *os)
{
    *os << c.name;
}

class Recording : public DynaPDFMBS
{
public:
    std::vector<std::pair<int, int>> calls; // code, type
    QStringList messages;
    int Event_Error(int code, const QString &message, int type) override
    {
        calls.emplace_back(code, type);
        messages << message;
        return 0;
    }
};

class PageWrapping : public test::PdfLayerTest, public ::testing::WithParamInterface<WrapCase>
{
protected:
    // A one-page source whose content is the case's.
    QString source()
    {
        const WrapCase &c = GetParam();
        FixturePage page;
        page.content = QString::fromStdString(c.content);
        const QString plain = path(QStringLiteral("plain.pdf"));
        EXPECT_TRUE(test::makePdf(plain, {page}));
        if (c.repeats == 1 && !c.undecodableAfter && c.next.empty())
            return plain;
        QPDF pdf;
        pdf.processFile(QFile::encodeName(plain).constData());
        QPDFObjectHandle first = pdf.getAllPages().at(0);
        QPDFObjectHandle stream = first.getKey("/Contents");
        std::vector<QPDFObjectHandle> streams(std::size_t(c.repeats), stream);
        if (!c.next.empty())
            streams.push_back(QPDFObjectHandle::newStream(&pdf, c.next));
        if (c.undecodableAfter) {
            QPDFObjectHandle broken = QPDFObjectHandle::newStream(&pdf, "not flate data at all");
            broken.replaceDict(QPDFObjectHandle::parse("<< /Filter /FlateDecode >>"));
            streams.push_back(broken);
        }
        first.replaceKey("/Contents", QPDFObjectHandle::newArray(streams));
        const QByteArray out = QFile::encodeName(path(QStringLiteral("in.pdf")));
        QPDFWriter writer(pdf, out.constData());
        writer.write();
        return path(QStringLiteral("in.pdf"));
    }
};

// Pages drawn in any state, up to the limit: the stamp's text comes first,
// then a red 20 pt square at (30, 40), so that a clip the page's text set up
// and left pending would take the square.
class StampedInTheInitialState : public PageWrapping
{
};

TEST_P(StampedInTheInitialState, WhereverThePageLeftItsState)
{
    Recording pdf;
    ASSERT_EQ(open(pdf, source(), path(QStringLiteral("out.pdf"))), 1);
    ASSERT_TRUE(pdf.EditPage(1)) << pdf.messages.join(u'\n').toStdString();
    pdf.SetFont(QStringLiteral("Liberation Sans"), 0, 10, true, 2);
    pdf.SetFillColor(DynaPDFMBS::RGB(0, 0, 255));
    pdf.WriteAngleText(QStringLiteral("Stamped 42"), 0, 60, 45, 0, 0);
    pdf.SetFillColor(DynaPDFMBS::RGB(255, 0, 0));
    pdf.Rectangle(30, 40, 20, 20, DynaPDFMBS::FillOnly);
    ASSERT_TRUE(pdf.EndPage());
    ASSERT_TRUE(pdf.CloseFile());
    if (GetParam().undecodableAfter) {
        // Told as a warning; the page is stamped all the same.
        ASSERT_FALSE(pdf.calls.empty());
        EXPECT_TRUE(pdf.messages[0].contains(QStringLiteral("cannot be read")))
            << pdf.messages.join(u'\n').toStdString();
    } else {
        EXPECT_TRUE(pdf.calls.empty()) << pdf.messages.join(u'\n').toStdString();
    }

    const QString out = path(QStringLiteral("out.pdf"));
    expectRedSquareAt3040(out);
    const auto word = test::findWord(out, 1, QStringLiteral("Stamped"));
    ASSERT_TRUE(word) << test::pdfText(out, 1).toStdString();
    EXPECT_NEAR(word->left(), 60, 2);
    EXPECT_TRUE(test::pdfText(out, 1).contains(QStringLiteral("Stamped 42")));
    // mupdf forgives a restore too many where poppler stops drawing, but
    // reads the rest alike: the mark is in place there too. Not after a
    // stream it cannot decode, where it ends the page whatever follows.
    if (GetParam().undecodableAfter)
        return;
    QUILLET_NEED_TOOL(QStringLiteral("mutool"));
    expectRedSquareAt3040In(test::renderPageWithMupdf(out, 1));
    if (const char *kept = GetParam().kept) {
        EXPECT_TRUE(test::pdfText(out, 1).contains(QLatin1String(kept))) << test::pdfText(out, 1).toStdString();
        const QString mupdf = test::pdfTextWithMupdf(out, 1);
        EXPECT_TRUE(mupdf.contains(QLatin1String(kept))) << mupdf.toStdString();
        EXPECT_TRUE(mupdf.contains(QStringLiteral("Stamped 42"))) << mupdf.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Content, StampedInTheInitialState,
    ::testing::Values(
        // Glyphs added to the clip take effect at ET: a text object left
        // open must be ended inside the page's own state.
        WrapCase{"EndsInsideTextThatClips", "q 3 0 0 3 0 0 cm BT 7 Tr /F1 12 Tf 200 200 Td (Clip) Tj"},
        WrapCase{"EndsInsideAComment", "q 0 0 1 1 re W n 4 0 0 4 0 0 cm % the last line"},
        WrapCase{"EndsInsideAWord", "q 0 0 1 1 re W n 0 1 0 rg q"},
        WrapCase{"AtTheLimitOfOpenStates", times("q\n", 10000) + "0 0 1 1 re W n 5 0 0 5 0 0 cm"},
        WrapCase{"AtTheLimitOfStrayRestores", times("Q\n", 10000) + "0 0 1 1 re W n 5 0 0 5 0 0 cm"},
        WrapCase{"ARepeatedStreamWithinTheLimit", times("q\n", 2500) + "2 0 0 2 0 0 cm", 4},
        // What cannot be measured is closed as deep as the limit allows.
        WrapCase{"StatesLeftOpenBeforeUndecodableContent", "q 0 0 1 1 re W n q 3 0 0 3 0 0 cm", 1, true},
        // Words inside arrays, dictionaries and inline image data are no
        // operators: counted, a q would add a restore that stops poppler
        // drawing, a Q would leave the stamp in the page's scaled state.
        WrapCase{"SaveInsideATextArray", "BT /F1 12 Tf 72 700 Td [(a) q (b)] TJ ET"},
        WrapCase{"RestoreInsideATextArray", "q 3 0 0 3 0 0 cm BT /F1 12 Tf 20 200 Td [(a) Q (b)] TJ ET"},
        WrapCase{"SaveInsideAMarkedContentDictionary", "/Span << /Alt q /ActualText (Q) >> BDC EMC"},
        WrapCase{"NestedArraysAndDictionaries", "/P << /A [ << /B q >> q ] /C [ [ q ] Q ] >> BDC EMC"},
        WrapCase{"SaveInImageDataOfExactLength", "q 9 0 0 9 400 400 cm BI /W 4 /H 1 /BPC 8 /CS /G ID EI q EI Q"},
        WrapCase{"SaveInRGBImageData", "q 9 0 0 9 400 400 cm BI /W 2 /H 2 /BPC 8 /CS /RGB ID ab EI q abcd EI Q"},
        WrapCase{"SaveInImageDataWithL", "q 9 0 0 9 400 400 cm BI /W 4 /H 1 /BPC 8 /CS /G /F /A85 /L 10 ID  EI q aa~> EI Q"},
        WrapCase{"SaveInImageDataWithLength",
                 "q 9 0 0 9 400 400 cm BI /W 4 /H 1 /BPC 8 /CS /G /Filter /A85 /Length 10 ID  EI q aa~> EI Q"},
        // Data of the exact length runs to the first EI after it, whatever
        // surrounds that: here a restore follows at once.
        WrapCase{"ImageDataRightBeforeEI", "q 9 0 0 9 400 400 cm BI /W 2 /H 1 /BPC 8 /CS /G ID abEIQ EI q"},
        // Filtered data without /L runs to the first EI between white space.
        WrapCase{"SaveAfterFilteredImageData", "BI /W 4 /H 1 /BPC 8 /CS /G /F /AHx ID 61626364> EI q 3 0 0 3 0 0 cm"},
        // poppler ends a number where it can go no further: "2q" saves.
        WrapCase{"SaveRightAfterANumber", "2q 3 0 0 3 0 0 cm"},
        // Readers read the page's streams as one.
        WrapCase{"ArrayRunningIntoTheNextStream", "BT /F1 12 Tf 72 700 Td [(a)", 1, false, "q (b)] TJ ET"},
        WrapCase{"CommentRunningIntoTheNextStream", "3 0 0 3 0 0 cm q % a comment", 1, false, "Q"}),
    [](const auto &info) { return std::string(info.param.name); });

// Nesting of arrays and dictionaries that poppler and mupdf both draw, at
// and around the old limit of 64 and at the limit: the stamp lands, the
// page keeps its text.
INSTANTIATE_TEST_SUITE_P(
    DeepNesting, StampedInTheInitialState,
    ::testing::Values(WrapCase{.name = "PropertyList60Deep", .content = deepPropertyList(60), .kept = "Kept"},
                      WrapCase{.name = "PropertyList64Deep", .content = deepPropertyList(64), .kept = "Kept"},
                      WrapCase{.name = "PropertyList65Deep", .content = deepPropertyList(65), .kept = "Kept"},
                      WrapCase{.name = "PropertyList70Deep", .content = deepPropertyList(70), .kept = "Kept"},
                      WrapCase{.name = "PropertyList200Deep", .content = deepPropertyList(200), .kept = "Kept"},
                      WrapCase{.name = "Operands65Deep", .content = deepOperands(65), .kept = "Kept"},
                      WrapCase{.name = "Operands200Deep", .content = deepOperands(200), .kept = "Kept"},
                      // Half opened in one stream, the rest in the next.
                      WrapCase{.name = "PropertyList200DeepOverTwoStreams",
                               .content = "BT /F1 8 Tf 72 72 Td (Also) Tj ET /Span " + times("[", 100),
                               .next = times("[", 100) + "q" + times("]", 200)
                                       + " BDC EMC q 3 0 0 3 0 0 cm BT /F1 8 Tf 10 150 Td (Kept) Tj ET",
                               .kept = "Kept"}),
    [](const auto &info) { return std::string(info.param.name); });

// Content after which nothing would be drawn as it should: refused before
// anything is added to the page, with the page named.
class Refused : public PageWrapping
{
};

TEST_P(Refused, NamingThePage)
{
    Recording pdf;
    ASSERT_EQ(open(pdf, source(), path(QStringLiteral("out.pdf"))), 1);
    ASSERT_TRUE(pdf.calls.empty());
    EXPECT_FALSE(pdf.EditPage(1));
    ASSERT_EQ(pdf.calls.size(), 1u) << pdf.messages.join(u'\n').toStdString();
    EXPECT_EQ(pdf.calls[0].first, DynaPDFMBS::ErrDamaged);
    EXPECT_EQ(pdf.calls[0].second, DynaPDFMBS::ErrorTypeError);
    EXPECT_TRUE(pdf.messages[0].startsWith(QStringLiteral("Page 1 cannot be numbered: its content ")))
        << pdf.messages[0].toStdString();
    if (const char *says = GetParam().says) {
        EXPECT_TRUE(pdf.messages[0].contains(QLatin1String(says))) << pdf.messages[0].toStdString();
    }
    // Asked again, the page is refused again: it was never wrapped.
    EXPECT_FALSE(pdf.EditPage(1));
    EXPECT_EQ(pdf.calls.size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(
    Content, Refused,
    ::testing::Values(
        WrapCase{"PastTheLimitOfOpenStates", times("q\n", 10001)},
        WrapCase{"PastTheLimitOfStrayRestores", times("Q\n", 10001)},
        // The count of a stream adds up as often as /Contents lists it.
        WrapCase{"ARepeatedStreamPastTheLimit", times("q\n", 2501), 4},
        WrapCase{"ARepeatedStreamOfStrayRestores", times("Q\n", 2501), 4},
        WrapCase{"EndsInsideAString", "q BT /F1 12 Tf (never closed Tj"},
        WrapCase{"EndsInsideAHexString", "q <4142"},
        WrapCase{"EndsInsideImageData", "q BI /W 1 /H 1 /BPC 8 /CS /G ID x"},
        WrapCase{"EndsInsideAnImageDictionary", "q BI /W 1 /H 1"},
        WrapCase{"EndsInsideAnArray", "BT /F1 12 Tf [(a) 10"},
        WrapCase{"EndsInsideADictionary", "/Span <</ActualText (x)"},
        // /X's value is the >>: poppler reads on to the end, the stamp too.
        WrapCase{"EndsInsideAnUnpairedDictionary", "/P << /MCID 0 /X >> BDC q EMC"},
        // mupdf draws nothing of a page nesting arrays and dictionaries
        // several hundred deep; poppler drops what follows 500 levels.
        WrapCase{.name = "NestsPastTheLimit", .content = deepPropertyList(201), .says = "more than 200 deep"},
        WrapCase{.name = "NestsSeveralHundredDeep", .content = deepPropertyList(300), .says = "more than 200 deep"},
        WrapCase{.name = "NestsAThousandDeep", .content = deepPropertyList(1000), .says = "more than 200 deep"},
        WrapCase{.name = "NestsAHundredThousandDeep", .content = deepPropertyList(100000), .says = "more than 200 deep"},
        WrapCase{.name = "OperandsNestSeveralHundredDeep", .content = deepOperands(300), .says = "more than 200 deep"},
        WrapCase{.name = "NestsTooDeepOverStreams", .content = "/Span " + times("[", 150),
                 .next = times("[", 150) + times("]", 300) + " BDC EMC", .says = "more than 200 deep"},
        WrapCase{"EndsInsideTheDataOfAHugeImage", "q BI /W 2147483647 /H 2147483647 /BPC 16 /CS /CMYK ID EI Q EI"}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
