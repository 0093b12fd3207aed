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

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

using quillet::pdfimpl::ContentNesting;
using quillet::pdfimpl::scanContentNesting;

namespace {

// A page's streams scanned one after the other, as its content is read.
ContentNesting scanStreams(const std::vector<std::string> &streams)
{
    ContentNesting page;
    for (const std::string &s : streams)
        scanContentNesting(reinterpret_cast<const unsigned char *>(s.data()), s.size(), page);
    return page;
}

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
        const ContentNesting page = scanStreams(c.streams);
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
    quillet::pdfimpl::StreamNesting closes;
    closes.depth = -(std::int64_t(1) << 59);
    closes.minDepth = closes.depth;
    ContentNesting up, down;
    for (int i = 0; i < 17; ++i) {
        quillet::pdfimpl::addNesting(up, opens);
        quillet::pdfimpl::addNesting(down, closes);
        EXPECT_GT(up.depth, 0);
        EXPECT_LT(down.depth, 0);
        EXPECT_LE(down.minDepth, down.depth);
    }
    EXPECT_EQ(up.depth, kMax);
    EXPECT_EQ(down.depth, -kMax);
    EXPECT_EQ(down.minDepth, -kMax);
    // Saturated counts still add without overflowing.
    quillet::pdfimpl::addNesting(up, closes);
    quillet::pdfimpl::addNesting(down, opens);
    EXPECT_GT(up.depth, 0);
    EXPECT_LT(down.depth, 0);
}

// Readers read a page's streams as one: a stream that starts inside an
// array, a dictionary, an image's dictionary or a comment left open before
// it is read from there.
TEST(NestingScan, StreamsOfAPageAreReadAsOne)
{
    struct Case
    {
        std::vector<std::string> streams;
        std::int64_t depth, open;
    };
    const Case cases[] = {
        {{"BT [(a)", "q (b)] TJ ET"}, 0, 0},
        {{"[", "Q ]", "Q"}, -1, 0},
        {{"/P << /A", "q >> BDC", "EMC q"}, 1, 0},
        {{"q % a comment", "Q\nq"}, 2, 0},
        {{"BI /W 4 /H 1", "/BPC 8 /CS /G ID EI q EI"}, 0, 0},
        {{"[ <<", ">> ]", "q"}, 1, 0},
        {{"<< /A", ">> q", ">>"}, 0, 0}, // the first >> is /A's value, the q a stray key
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.streams.front());
        const ContentNesting page = scanStreams(c.streams);
        EXPECT_EQ(page.depth, c.depth);
        EXPECT_EQ(page.open, c.open);
        EXPECT_FALSE(page.unfinished);
    }
}

// Nesting the readers draw is followed to its end, however it is cut into
// streams; past the limit, which lies below where mupdf stops drawing the
// page, it is reported.
TEST(NestingScan, NestingPastTheLimitIsReported)
{
    constexpr std::size_t kLimit = quillet::pdfimpl::ScanContext::kMaxNesting;
    for (const std::size_t levels : {kLimit, kLimit + 1}) {
        std::vector<std::string> tokens(levels - 1, "[");
        tokens.insert(tokens.end(), {"<<", ">>"});
        tokens.insert(tokens.end(), levels - 1, "]");
        tokens.push_back("q");
        std::string whole;
        for (const std::string &t : tokens)
            whole += t + ' ';
        ContentNesting one, many;
        scanContentNesting(reinterpret_cast<const unsigned char *>(whole.data()), whole.size(), one);
        for (const std::string &t : tokens)
            scanContentNesting(reinterpret_cast<const unsigned char *>(t.data()), t.size(), many);
        for (const ContentNesting &page : {one, many}) {
            SCOPED_TRACE(levels);
            EXPECT_EQ(page.tooDeep, levels > kLimit);
            if (levels == kLimit) {
                EXPECT_EQ(page.open, 0);
                EXPECT_EQ(page.depth, 1);
            }
        }
    }
}

// Arrays and dictionaries nested n deep, each level holding words that
// would save or restore the state were they operators.
std::string nestedDictionaries(std::size_t levels)
{
    std::string s;
    for (std::size_t i = 0; i < levels; ++i)
        s += "<< /Q q /A ";
    s += "Q";
    for (std::size_t i = 0; i < levels; ++i)
        s += " >>";
    return s;
}

std::string nestedArrays(std::size_t levels)
{
    return std::string(levels, '[') + "q Q q" + std::string(levels, ']');
}

// Dictionaries and arrays in turn, a dictionary outermost.
std::string nestedInTurn(std::size_t levels)
{
    std::string s;
    for (std::size_t i = 0; i < levels; ++i)
        s += i % 2 == 0 ? "<< /q Q /A " : "[ q ";
    s += "q";
    for (std::size_t i = levels; i-- > 0;)
        s += i % 2 == 0 ? " /Q q >>" : " Q ]";
    return s;
}

// Nesting that poppler and mupdf both draw, in a marked-content property
// list and as plain operands, around the old limit of 64 and up to 200
// levels: followed to its end, the q after it counted. Deeper (several
// hundred levels, past where mupdf draws nothing of the page) it is
// reported. Whole, in pieces and cut into streams alike.
TEST(NestingScan, DeepNestingIsFollowedUpToTheLimit)
{
    struct Shape
    {
        const char *name;
        std::string (*nest)(std::size_t);
        const char *before, *after;
    };
    const Shape shapes[] = {
        {"PropertyList", nestedDictionaries, "q /Span ", " BDC EMC q BT ET"},
        {"PropertyListInTurn", nestedInTurn, "q /P ", " BDC q EMC"},
        {"Operands", nestedArrays, "q ", " pop q"},
        {"OperandsInTurn", nestedInTurn, "q ", " DP q"},
    };
    // Levels, and whether they are past the limit.
    const std::pair<std::size_t, bool> rows[] = {{60, false},  {64, false},  {65, false},   {70, false},
                                                 {199, false}, {200, false}, {201, true},   {245, true},
                                                 {300, true},  {1000, true}, {100000, true}};
    for (const Shape &shape : shapes) {
        for (const auto &[levels, tooDeep] : rows) {
            SCOPED_TRACE(std::string(shape.name) + " " + std::to_string(levels));
            const std::string content = shape.before + shape.nest(levels) + shape.after;
            const auto *data = reinterpret_cast<const unsigned char *>(content.data());
            ContentNesting whole;
            scanContentNesting(data, content.size(), whole);
            // In pieces of an odd size, and cut into streams of a page.
            quillet::pdfimpl::NestingScanner scanner;
            for (std::size_t at = 0; at < content.size(); at += 7)
                scanner.feed(data + at, std::min<std::size_t>(7, content.size() - at));
            ContentNesting pieces;
            quillet::pdfimpl::addNesting(pieces, scanner.finish());
            // Streams end tokens: they are cut at white space.
            ContentNesting streams;
            for (std::size_t at = 0; at < content.size();) {
                const std::size_t end = std::min(content.find(' ', at + 4099), content.size());
                scanContentNesting(data + at, end - at, streams);
                at = end;
            }
            for (const ContentNesting &page : {whole, pieces, streams}) {
                EXPECT_EQ(page.tooDeep, tooDeep);
                EXPECT_FALSE(page.unfinished);
                if (!tooDeep) {
                    EXPECT_EQ(page.open, 0);
                    EXPECT_EQ(page.depth, 2);
                    EXPECT_EQ(page.minDepth, 0);
                }
            }
        }
    }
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
        // Arrays and dictionaries hold no operators. A dictionary is read in
        // key and value pairs: where a key should be, anything but a name
        // is skipped as one token; where a value should be, any token is
        // the value, and a stray ")", ">", "{" or "}" ends the dictionary.
        NestingCase{"OperatorsInATextArray", "BT [(a) q (b)] TJ ET", 0, 0, false},
        NestingCase{"RestoresInArrays", "q [(a) Q] TJ [Q [Q]] pop", 1, 0, false},
        NestingCase{"NestedArrays", "[1 [q [Q] q] (x)] q", 1, 0, false},
        NestingCase{"ArrayClosedOnlyByABracket", "[ >> q ] Q", -1, -1, false},
        NestingCase{"DictionaryClosedOnlyByDoubleAngle", "<< /A ] ] /B q >> q", 1, 0, false},
        NestingCase{"DictionaryAsBDCOperand", "/Span << /Alt q >> BDC EMC", 0, 0, false},
        NestingCase{"DictionaryAsDPOperand", "/Tag << /Q Q /q q >> DP Q", -1, -1, false},
        NestingCase{"NestedDictionariesAndArrays", "/P << /A [ << /B q >> q ] /C << /D [ Q ] >> >> BDC q EMC", 1, 0, false},
        NestingCase{"DictionaryKeysAndValuesInPairs", "<< /A 1 2 >> q", 1, 0, false},
        NestingCase{"DoubleAngleAsAValue", "<< /A 1 2 /B >> q >> Q", -1, -1, false},
        NestingCase{"BracketWhereAKeyShouldBe", "<< [ >> q ] Q", 0, 0, false},
        NestingCase{"StrayCloserWhereAValueShouldBe", "<< /A ) q >>", 1, 0, false},
        NestingCase{"StrayCloserEndsOnlyTheInnerDictionary", "<< /A << /B } q >> >> q", 1, 0, false},
        NestingCase{"UnpairedDictionaryLeftOpen", "/P << /MCID 0 /X >> BDC q EMC", 0, 0, false, 1},
        // Words as poppler's lexer cuts them: a number ends where it can go
        // no further, a word after 127 characters (the next is dropped), a
        // name's "#" escape takes the character after its digit, and the
        // character after a stray ID is skipped.
        NestingCase{"NumbersEndBeforeALetter", "0q 1.5q -q .q 4..q 1-q", 6, 0, false},
        NestingCase{"MinusSignsInAFraction", "1.5-5Q 1.-Q", -2, -2, false},
        NestingCase{"WordsKeep127Characters", std::string(127, 'x') + "q " + std::string(128, 'x') + "q", 1, 0, false},
        NestingCase{"NameEscapeTakesTheNextCharacter", "/A#4( q", 1, 0, false},
        NestingCase{"StrayIDSkipsACharacter", "ID(q) Tj", 1, 0, false},
        // Inline image data of a length its keys give: the data, then the
        // first "EI" whatever surrounds it. The length of unfiltered data
        // comes from /W, /H, /BPC and the colour space (spelt out or
        // abbreviated, the spelt-out key first, the last value of a key),
        // else from /L or /Length.
        NestingCase{"ImageDataOfExactLength", "BI /W 4 /H 1 /BPC 8 /CS /G ID EI q EI", 0, 0, false},
        NestingCase{"ImageDataOfExactLengthInRGB", "BI /W 2 /H 2 /BPC 8 /CS /RGB ID ab EI q abcd EI", 0, 0, false},
        NestingCase{"ImageKeysSpeltOut", "BI /Width 1 /Height 2 /BitsPerComponent 8 /ColorSpace /DeviceCMYK ID x EI Q q EI", 0, 0, false},
        NestingCase{"IndexedImage", "BI /W 4 /H 1 /BPC 8 /CS [/I /RGB 1 <000000FFFFFF>] ID EI q EI", 0, 0, false},
        NestingCase{"ImageMask", "BI /IM true /W 16 /H 2 ID EI q EI", 0, 0, false},
        NestingCase{"RowsRoundedUpToBytes", "BI /W 9 /H 2 /BPC 1 /CS /G ID xxEI Q EI BI /W 3 /H 2 /BPC 4 /CS /G ID xxEI Q EI", 0, 0, false},
        NestingCase{"SpeltOutKeyWins", "BI /W 8 /Width 4 /H 1 /BPC 8 /CS /G ID EI q EI Q", -1, -1, false},
        NestingCase{"LastValueWins", "BI /W 8 /W 4 /H 1 /BPC 8 /CS /G ID EI q EI Q", -1, -1, false},
        NestingCase{"NullIsNoValue", "BI /W 4 /H 1 /BPC 8 /CS /G /Width null ID EI q EI Q", -1, -1, false},
        NestingCase{"EscapedImageKey", "BI /#57 4 /H 1 /BPC 8 /CS /G ID EI q EI Q", -1, -1, false},
        NestingCase{"ImageDictionaryHoldingArraysAndDictionaries", "BI /W 4 /H 1 /BPC 8 /CS /G /D [1 0] /DP << /Predictor 1 >> ID EI q EI", 0, 0, false},
        NestingCase{"EmptyFilterArrayIsNoFilter", "BI /W 4 /H 1 /BPC 8 /CS /G /F [] ID EI q EI", 0, 0, false},
        NestingCase{"ImageDataWithL", "BI /W 4 /H 1 /BPC 8 /CS /G /F /A85 /L 10 ID  EI q aa~> EI", 0, 0, false},
        NestingCase{"ImageDataWithLength", "BI /W 4 /H 1 /BPC 8 /CS /G /Filter /ASCII85Decode /Length 10 ID  EI q aa~> EI", 0, 0, false},
        NestingCase{"ExactLengthBeforeL", "BI /W 2 /H 1 /BPC 8 /CS /G /L 6 ID abEI q EI Q", 0, 0, false},
        NestingCase{"ShortDataRunsToTheNextEI", "BI /W 8 /H 1 /BPC 8 /CS /G ID abcd EI q EI Q", -1, -1, false},
        NestingCase{"EIRightAfterTheData", "BI /W 2 /H 1 /BPC 8 /CS /G ID abEIQ EI q", 0, -1, false},
        NestingCase{"EndsAtEIAfterExactData", "BI /W 1 /H 1 /BPC 8 /CS /G ID xEI", 0, 0, false},
        // Without a length the data runs to the first "EI" between white
        // space, as above.
        NestingCase{"NamedColourSpaceFallsBack", "BI /W 4 /H 1 /BPC 8 /CS /Cs1 ID abcd EI q", 1, 0, false},
        NestingCase{"FilteredWithoutLFallsBack", "BI /W 4 /H 1 /BPC 8 /CS /G /F /AHx ID 61626364> EI q", 1, 0, false},
        NestingCase{"FilterArrayFallsBack", "BI /W 4 /H 1 /BPC 8 /CS /G /F [/AHx] ID 61626364> EI q", 1, 0, false},
        NestingCase{"NumberPastAnIntFallsBack", "BI /W 99999999999999999999 /H 1 /BPC 8 /CS /G ID EI q", 1, 0, false},
        NestingCase{"ZeroWidthFallsBack", "BI /W 0 /H 1 /BPC 8 /CS /G ID EI q", 1, 0, false},
        NestingCase{"UnreadableDepthFallsBack", "BI /W 4 /H 1 /BPC 3 /CS /G ID EI q", 1, 0, false},
        NestingCase{"MaskOfMoreThanOneBitFallsBack", "BI /IM true /BPC 8 /W 4 /H 1 ID EI q", 1, 0, false},
        // Left open, whatever comes after the content is swallowed.
        NestingCase{"EndsInsideString", "q (abc) (de(f) Q", 1, 0, false, 0, true},
        NestingCase{"EndsInsideEscape", "(abc\\", 0, 0, false, 0, true},
        NestingCase{"EndsInsideHexString", "q <4142 Q", 1, 0, false, 0, true},
        NestingCase{"EndsAfterLessThan", "q <", 1, 0, false, 0, true},
        NestingCase{"EndsInsideImageData", "BI /W 1 ID x EIx Q", 0, 0, false, 0, true},
        NestingCase{"EndsInsideExactImageData", "BI /W 9 /H 1 /BPC 8 /CS /G ID abc EI Q", 0, 0, false, 0, true},
        NestingCase{"EndsBeforeEIAfterExactData", "BI /W 1 /H 1 /BPC 8 /CS /G ID x E", 0, 0, false, 0, true},
        NestingCase{"HugeImageRunsPastTheContent", "BI /W 2147483647 /H 2147483647 /BPC 16 /CS /CMYK ID EI q EI", 0, 0, false, 0, true},
        NestingCase{"EndsAtImageData", "q BI /W 1 ID", 1, 0, false, 0, true},
        NestingCase{"EndsAtEI", "BI /W 1 ID x EI", 0, 0, false},
        NestingCase{"EndsInsideImageDictionary", "BI /W 1 /H", 0, 0, false, 1},
        NestingCase{"EndsInsideArray", "[(a) 1 [2] q", 0, 0, false, 1},
        NestingCase{"EndsInsideDictionary", "/P <</A <</B 1>> /C [1]", 0, 0, false, 1},
        NestingCase{"ArraysAndDictionariesClosed", "[1 [2]]<</A<</B 1>>>>> <<>>q", 1, 0, false},
        NestingCase{"StrayClosersAreWords", "] >> ] q", 1, 0, false},
        NestingCase{"LoneGreaterThanClosesNothing", "q [1 >Q 2", 1, 0, false, 1},
        NestingCase{"StrayCloserThenAnOpening", "] [", 0, 0, false, 1},
        NestingCase{"EndsInsideComment", "q % (open", 1, 0, false}),
    [](const auto &info) { return std::string(info.param.name); });

// QPDF's tokenizer through its token filter: the reference. Words inside
// arrays and dictionaries are operands, not operators.
class ReferenceCounter final : public QPDFObjectHandle::TokenFilter
{
public:
    ContentNesting n;
    int containers = 0;
    void handleToken(QPDFTokenizer::Token const &token) override
    {
        switch (token.getType()) {
        case QPDFTokenizer::tt_array_open:
        case QPDFTokenizer::tt_dict_open:
            ++containers;
            return;
        case QPDFTokenizer::tt_array_close:
        case QPDFTokenizer::tt_dict_close:
            containers = std::max(0, containers - 1);
            return;
        case QPDFTokenizer::tt_word:
            if (containers > 0)
                return;
            break;
        default:
            return;
        }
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
