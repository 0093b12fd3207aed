#pragma once

#include <cstddef>

namespace quillet::pdfimpl {

// The save/restore nesting of a content stream: what a page leaves open
// (depth), how far its restores reach below its start (minDepth, <= 0), and
// whether it ends inside a text object. Streams of one page are scanned in
// order into the same value.
struct ContentNesting
{
    int depth = 0;
    int minDepth = 0;
    bool inText = false;
};

// What one content stream does to the nesting, whatever comes before it:
// the change of depth, the lowest depth relative to its start (<= 0), and
// whether it ends inside a text object (-1: it neither begins nor ends one).
struct StreamNesting
{
    int depth = 0;
    int minDepth = 0;
    int text = -1;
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
    enum class State : unsigned char { Normal, Comment, String, StringEscape, AfterLess, Hex, Name, Word, Image };
    void endWord(bool atEnd, unsigned char next) noexcept;

    State m_state = State::Normal;
    int m_level = 0;                 // parentheses open in a string
    unsigned char m_word[2] = {0, 0}; // a word's first two characters
    std::size_t m_wordLength = 0;     // counted up to 3
    bool m_previousSpace = false;     // inline image: the character before was white space
    int m_match = 0;                  // inline image: 1 after " E", 2 after " EI"
    StreamNesting m_nesting;
};

// One whole stream scanned into the page's nesting.
void scanContentNesting(const unsigned char *data, std::size_t length, ContentNesting &nesting);

} // namespace quillet::pdfimpl
