// The q/Q scan that decides how a page is wrapped, against hand-made
// content and against QPDF's own tokenizer on real files.

#include "pdf/internal/content_nesting.h"
#include "tests/support/corpus.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFTokenizer.hh>

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

using quillet::pdfimpl::ContentNesting;
using quillet::pdfimpl::scanContentNesting;

namespace {

ContentNesting scan(const std::string &content)
{
    ContentNesting n;
    scanContentNesting(reinterpret_cast<const unsigned char *>(content.data()), content.size(), n);
    return n;
}

struct NestingCase
{
    const char *name;
    std::string content;
    std::int64_t depth, minDepth;
    bool inText;
    // Arrays and dictionaries left open; ends inside a string or image data.
    std::int64_t open = 0;
    bool unfinished = false;
};

void PrintTo(const NestingCase &c, std::ostream *os) { *os << c.name; }

class Nesting : public ::testing::TestWithParam<NestingCase>
{
};

TEST_P(Nesting, CountsOnlyOperators)
{
    const NestingCase &c = GetParam();
    const ContentNesting n = scan(c.content);
    EXPECT_EQ(n.depth, c.depth);
    EXPECT_EQ(n.minDepth, c.minDepth);
    EXPECT_EQ(n.inText, c.inText);
    EXPECT_EQ(n.open, c.open);
    EXPECT_EQ(n.unfinished, c.unfinished);
}

// The same content in pieces: cut at every place, and one byte at a time.
TEST_P(Nesting, CountsTheSameInPieces)
{
    const NestingCase &c = GetParam();
    const auto *data = reinterpret_cast<const unsigned char *>(c.content.data());
    const std::size_t n = c.content.size();
    for (std::size_t cut = 0; cut <= n; ++cut) {
        SCOPED_TRACE(cut);
        quillet::pdfimpl::NestingScanner scanner;
        scanner.feed(data, cut);
        scanner.feed(data + cut, n - cut);
        ContentNesting page;
        quillet::pdfimpl::addNesting(page, scanner.finish());
        EXPECT_EQ(page.depth, c.depth);
        EXPECT_EQ(page.minDepth, c.minDepth);
        EXPECT_EQ(page.inText, c.inText);
        EXPECT_EQ(page.open, c.open);
        EXPECT_EQ(page.unfinished, c.unfinished);
    }
    quillet::pdfimpl::NestingScanner scanner;
    for (std::size_t i = 0; i < n; ++i)
        scanner.feed(data + i, 1);
    ContentNesting page;
    quillet::pdfimpl::addNesting(page, scanner.finish());
    EXPECT_EQ(page.depth, c.depth);
    EXPECT_EQ(page.minDepth, c.minDepth);
    EXPECT_EQ(page.inText, c.inText);
    EXPECT_EQ(page.open, c.open);
    EXPECT_EQ(page.unfinished, c.unfinished);
}

TEST(NestingScan, StreamsOfAPageAddUp)
{
    // Measured one by one (a stream shared by pages is measured once), then
    // added in the page's order.
    const std::string streams[] = {"q q BT", "Q Q Q ET q", "BT"};
    quillet::pdfimpl::NestingScanner scanner;
    ContentNesting page;
    for (const std::string &s : streams) {
        scanner.feed(reinterpret_cast<const unsigned char *>(s.data()), s.size());
        quillet::pdfimpl::addNesting(page, scanner.finish());
    }
    EXPECT_EQ(page.depth, 0);
    EXPECT_EQ(page.minDepth, -1);
    EXPECT_TRUE(page.inText);
    // A stream without text operators leaves the text state as it was.
    scanner.feed(reinterpret_cast<const unsigned char *>("q Q"), 3);
    quillet::pdfimpl::addNesting(page, scanner.finish());
    EXPECT_TRUE(page.inText);
}

TEST(NestingScan, ArraysOfAPageAddUpAndStrayClosersAreIgnored)
{
    struct Case
    {
        std::vector<std::string> streams;
        std::int64_t open;
        bool unfinished;
    };
    const Case cases[] = {
        {{"[1", "2] TJ"}, 0, false},
        {{"]", "["}, 1, false},
        {{"[ [", "] ] ]", "["}, 1, false},
        {{"<< /A [", "] >>", "] ]"}, 0, false},
        {{"(open", "q"}, 0, true},      // a stream that swallows the next one
        {{"q", "BI ID x EI"}, 0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.streams.front());
        ContentNesting page;
        for (const std::string &s : c.streams)
            scanContentNesting(reinterpret_cast<const unsigned char *>(s.data()), s.size(), page);
        EXPECT_EQ(page.open, c.open);
        EXPECT_EQ(page.unfinished, c.unfinished);
    }
}

TEST(NestingScan, CountsOfManyStreamsSaturateInsteadOfOverflowing)
{
    // One stream listed many times in a page's /Contents adds its count as
    // often: 17 times 2^59 levels is past any 64-bit count.
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    quillet::pdfimpl::StreamNesting opens;
    opens.depth = std::int64_t(1) << 59;
    opens.open = std::int64_t(1) << 59;
    quillet::pdfimpl::StreamNesting closes;
    closes.depth = -(std::int64_t(1) << 59);
    closes.minDepth = closes.depth;
    closes.open = closes.minOpen = -(std::int64_t(1) << 59);
    ContentNesting up, down;
    for (int i = 0; i < 17; ++i) {
        quillet::pdfimpl::addNesting(up, opens);
        quillet::pdfimpl::addNesting(down, closes);
        EXPECT_GT(up.depth, 0);
        EXPECT_GT(up.open, 0);
        EXPECT_LT(down.depth, 0);
        EXPECT_LE(down.minDepth, down.depth);
        EXPECT_EQ(down.open, 0);
    }
    EXPECT_EQ(up.depth, kMax);
    EXPECT_EQ(up.open, kMax);
    EXPECT_EQ(down.depth, -kMax);
    EXPECT_EQ(down.minDepth, -kMax);
    // Saturated counts still add without overflowing.
    quillet::pdfimpl::addNesting(up, closes);
    quillet::pdfimpl::addNesting(down, opens);
    EXPECT_GT(up.depth, 0);
    EXPECT_LT(down.depth, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Content, Nesting,
    ::testing::Values(
        NestingCase{"Balanced", "q 1 0 0 1 5 5 cm q Q Q", 0, 0, false},
        NestingCase{"LeftOpen", "q q 0 g", 2, 0, false},
        NestingCase{"TooManyRestores", "Q Q q", -1, -2, false},
        NestingCase{"NoSpaces", "q[1 2]0 d Q", 0, 0, false},
        NestingCase{"Strings", "BT (q Q \\) \\( (nested Q) Q) Tj ET", 0, 0, false},
        NestingCase{"HexAndDicts", "<51> pop << /Q 1 /q (Q) >> BDC q", 1, 0, false},
        NestingCase{"Names", "/q /Q /BT gs", 0, 0, false},
        NestingCase{"Comments", "% q q q\nQ % Q\r q", 0, -1, false},
        NestingCase{"WordsContainingQ", "qq Qq q0 Q", -1, -1, false},
        NestingCase{"TextLeftOpen", "BT /F1 12 Tf (x) Tj", 0, 0, true},
        NestingCase{"InlineImage", std::string("q BI /W 2 /H 1 /BPC 8 /CS /G ID \x00Q q BT\n EI Q", 45), 0, 0, false},
        NestingCase{"InlineImageWithEIInside", "BI /W 4 ID xEIyQ EI q", 1, 0, false},
        // "EI" ends the data only with white space before and white space
        // or a delimiter after.
        NestingCase{"ImageDataWithEINotAfterSpace", "BI /W 4 ID \x01" "EI Q EI q", 1, 0, false},
        NestingCase{"ImageDataWithEIFollowedByData", "BI /W 4 ID x EIQ q EI q", 1, 0, false},
        NestingCase{"ImageEndsAtEIBeforeADelimiter", "BI /W 4 ID x EI[]q", 1, 0, false},
        NestingCase{"EmptyImageData", "BI /W 4 ID EI q EI Q", 0, 0, false},
        NestingCase{"StringWithEscapedBackslash", "(\\\\) q (a\\)b) Q (\\\\\\)) q", 1, 0, false},
        NestingCase{"StringOverLines", "(Q\nq\r) (\\\nQ) q", 1, 0, false},
        NestingCase{"HexStringWithParenthesesAndQ", "<28 q Q 29> q <>Q", 0, 0, false},
        NestingCase{"NameWithDelimiterAfterIt", "/Q[/q]q/Q(Q)Q", 0, 0, false},
        NestingCase{"CommentEndsAtEndOfLineOnly", "q % Q\rQ\n% q q (\nq", 1, 0, false},
        NestingCase{"DictionaryEndsBeforeAWord", "<</Q 1 /q/Q>>Q q<<>>q", 1, -1, false},
        // Left open, whatever comes after the content is swallowed.
        NestingCase{"EndsInsideString", "q (abc) (de(f) Q", 1, 0, false, 0, true},
        NestingCase{"EndsInsideEscape", "(abc\\", 0, 0, false, 0, true},
        NestingCase{"EndsInsideHexString", "q <4142 Q", 1, 0, false, 0, true},
        NestingCase{"EndsAfterLessThan", "q <", 1, 0, false, 0, true},
        NestingCase{"EndsInsideImageData", "BI /W 1 ID x EIx Q", 0, 0, false, 0, true},
        NestingCase{"EndsAtImageData", "q BI /W 1 ID", 1, 0, false, 0, true},
        NestingCase{"EndsAtEI", "BI /W 1 ID x EI", 0, 0, false},
        NestingCase{"EndsInsideImageDictionary", "BI /W 1 /H", 0, 0, false, 1},
        NestingCase{"EndsInsideArray", "[(a) 1 [2] q", 1, 0, false, 1},
        NestingCase{"EndsInsideDictionary", "/P <</A <</B 1>> /C [1]", 0, 0, false, 1},
        NestingCase{"ArraysAndDictionariesClosed", "[1 [2]]<</A<</B 1>>>>> <<>>q", 1, 0, false},
        NestingCase{"StrayClosersAreWords", "] >> ] q", 1, 0, false},
        NestingCase{"LoneGreaterThanClosesNothing", "q [1 >Q 2", 0, 0, false, 1},
        NestingCase{"StrayCloserThenAnOpening", "] [", 0, 0, false, 1},
        NestingCase{"EndsInsideComment", "q % (open", 1, 0, false}),
    [](const auto &info) { return std::string(info.param.name); });

// QPDF's tokenizer through its token filter: the reference.
class ReferenceCounter final : public QPDFObjectHandle::TokenFilter
{
public:
    ContentNesting n;
    void handleToken(QPDFTokenizer::Token const &token) override
    {
        if (token.getType() != QPDFTokenizer::tt_word)
            return;
        const std::string &v = token.getValue();
        if (v == "q") {
            ++n.depth;
        } else if (v == "Q") {
            --n.depth;
            n.minDepth = std::min(n.minDepth, n.depth);
        } else if (v == "BT") {
            n.inText = true;
        } else if (v == "ET") {
            n.inText = false;
        }
    }
};

TEST(NestingScan, AgreesWithQpdfsTokenizerOnTheCorpus)
{
    QUILLET_NEED_CORPUS();
    const QDir corpus(quillet::test::corpusDir());
    int pagesCompared = 0;
    for (const QString &name : corpus.entryList({QStringLiteral("*.pdf")}, QDir::Files, QDir::Name)) {
        QPDF pdf;
        pdf.setSuppressWarnings(true);
        try {
            pdf.processFile(QFile::encodeName(corpus.filePath(name)).constData());
            const auto pages = pdf.getAllPages();
            for (std::size_t i = 0; i < pages.size() && i < 40; ++i) {
                QPDFObjectHandle page = pages[i];
                ReferenceCounter reference;
                QPDFPageObjectHelper(page).filterContents(&reference);
                ContentNesting ours;
                QPDFObjectHandle contents = page.getKey("/Contents");
                std::vector<QPDFObjectHandle> streams =
                    contents.isArray() ? contents.getArrayAsVector() : std::vector<QPDFObjectHandle>{contents};
                for (QPDFObjectHandle &s : streams)
                    if (s.isStream()) {
                        const auto data = s.getStreamData(qpdf_dl_generalized);
                        scanContentNesting(data->getBuffer(), data->getSize(), ours);
                    }
                // Again in pieces of an odd size, as decoded data arrives.
                ContentNesting pieces;
                for (QPDFObjectHandle &s : streams)
                    if (s.isStream()) {
                        const auto data = s.getStreamData(qpdf_dl_generalized);
                        quillet::pdfimpl::NestingScanner scanner;
                        for (std::size_t at = 0; at < data->getSize(); at += 13)
                            scanner.feed(data->getBuffer() + at, std::min<std::size_t>(13, data->getSize() - at));
                        quillet::pdfimpl::addNesting(pieces, scanner.finish());
                    }
                EXPECT_EQ(pieces.depth, ours.depth) << name.toStdString() << " page " << i + 1;
                EXPECT_EQ(pieces.minDepth, ours.minDepth) << name.toStdString() << " page " << i + 1;
                EXPECT_EQ(pieces.inText, ours.inText) << name.toStdString() << " page " << i + 1;
                EXPECT_EQ(ours.depth, reference.n.depth) << name.toStdString() << " page " << i + 1;
                EXPECT_EQ(ours.minDepth, reference.n.minDepth) << name.toStdString() << " page " << i + 1;
                EXPECT_EQ(ours.inText, reference.n.inText) << name.toStdString() << " page " << i + 1;
                ++pagesCompared;
            }
        } catch (const std::exception &) {
            continue; // files QPDF cannot read are another test's business
        }
    }
    EXPECT_GT(pagesCompared, 300);
}

} // namespace
