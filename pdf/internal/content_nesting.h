#pragma once

#include <cstddef>
#include <cstdint>

namespace quillet::pdfimpl {

// The save/restore nesting of a content stream: what a page leaves open
// (depth), how far its restores reach below its start (minDepth, <= 0), and
// whether it ends inside a text object. Streams of one page are scanned in
// order into the same value.
//
// What comes after the page's content is read as content only if the page
// leaves no token open: open counts the arrays, dictionaries and inline
// image dictionaries left open (a closer with none open is a stray word to
// readers), unfinished is set when a stream ends inside a string, a hex
// string or inline image data. Counts saturate rather than overflow.
struct ContentNesting
{
    std::int64_t depth = 0;
    std::int64_t minDepth = 0;
    bool inText = false;
    std::int64_t open = 0;
    bool unfinished = false;
};

// What one content stream does to the nesting, whatever comes before it:
// the change of depth, the lowest depth relative to its start (<= 0), and
// whether it ends inside a text object (-1: it neither begins nor ends one);
// the same change and lowest point for arrays and dictionaries, and whether
// it ends inside a string or image data.
struct StreamNesting
{
    std::int64_t depth = 0;
    std::int64_t minDepth = 0;
    int text = -1;
    std::int64_t open = 0;
    std::int64_t minOpen = 0;
    bool unfinished = false;
};

// The nesting after a further stream of the page.
void addNesting(ContentNesting &page, const StreamNesting &stream);

// Counts q/Q and BT/ET operators of decoded content, skipping strings,
// names, comments, dictionaries and inline image data the way PDF's lexical
// rules (and QPDF's tokenizer) do. A scanner of its own: QPDF's tokenizer
// costs about 200 microseconds per text-heavy page, which made this count
// the largest part of a stamping run.
//
// The content comes in pieces of any size (decoded data is never held
// whole); tokens may run across pieces. finish ends the stream and answers
// its nesting; the scanner is then ready for another stream.
class NestingScanner
{
public:
    void feed(const unsigned char *data, std::size_t length) noexcept;
    StreamNesting finish() noexcept;

private:
    enum class State : unsigned char {
        Normal, Comment, String, StringEscape, AfterLess, AfterGreater, Hex, Name, Word, Image
    };
    void endWord(bool atEnd, unsigned char next) noexcept;
    void opened() noexcept;
    void closed() noexcept;

    State m_state = State::Normal;
    std::uint64_t m_level = 0;        // parentheses open in a string
    unsigned char m_word[2] = {0, 0}; // a word's first two characters
    std::size_t m_wordLength = 0;     // counted up to 3
    bool m_previousSpace = false;     // inline image: the character before was white space
    unsigned char m_match = 0;        // inline image: 1 after " E", 2 after " EI"
    StreamNesting m_nesting;
};

// One whole stream scanned into the page's nesting.
void scanContentNesting(const unsigned char *data, std::size_t length, ContentNesting &nesting);

} // namespace quillet::pdfimpl
