#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace quillet::pdfimpl {

// Where a reader is in a page's content between two of its streams: inside
// which arrays, dictionaries and inline image dictionary (with what it has
// read of that one's keys), and whether a comment runs on. Readers read a
// page's streams as one, so the next stream starts there.
struct ScanContext
{
    // Deeper nesting is refused. mupdf reads each nested array and
    // dictionary in a frame of its exception stack, which holds 256 with
    // those of the program around it: mutool draws nothing of a page
    // nesting about 245 deep (poppler reads on to 500). The limit leaves
    // room for programs that hold more frames than mutool; real content
    // nests a few levels.
    static constexpr std::size_t kMaxNesting = 200;
    // Keys of an inline image that give the length of its data; each has
    // an abbreviated and a spelt-out name.
    enum ImageKey : unsigned char { Width, Height, Bits, Mask, Space, Filter, Length, kImageKeys };
    // A value not given, and one that is not what the key needs.
    static constexpr std::int64_t kAbsent = INT64_MIN;
    static constexpr std::int64_t kInvalid = INT64_MIN + 1;

    // What each open container expects next, outermost first.
    std::array<unsigned char, kMaxNesting> frames{};
    std::uint32_t depth = 0;
    bool comment = false;

    // The inline image dictionary being read: each key's value, the
    // abbreviated name's at 2 * key and the spelt-out one's at 2 * key + 1.
    // Numbers as given, /ImageMask 1 or 0, /ColorSpace its components, /Filter
    // 1 when it names a filter and 0 for an empty array.
    std::array<std::int64_t, 2 * kImageKeys> image{};
    int pendingKey = -1;      // the slot the next value goes to; -1: a key of no interest
    int arraySlot = -1;       // the slot whose array value's first element decides it
    std::uint32_t arrayDepth = 0;

    bool clean() const { return depth == 0 && !comment; }
    bool operator==(const ScanContext &) const = default;
};

// The save/restore nesting of a content stream: what a page leaves open
// (depth), how far its restores reach below its start (minDepth, <= 0), and
// whether it ends inside a text object. Streams of one page are scanned in
// order into the same value.
//
// What comes after the page's content is read as content only if the page
// leaves no token open: open counts the arrays, dictionaries and inline
// image dictionary left open, unfinished is set when a stream ends inside a
// string, a hex string or inline image data, tooDeep when containers nest
// deeper than ScanContext::kMaxNesting. Counts saturate rather than
// overflow.
struct ContentNesting
{
    std::int64_t depth = 0;
    std::int64_t minDepth = 0;
    bool inText = false;
    std::int64_t open = 0;
    bool unfinished = false;
    bool tooDeep = false;
    ScanContext context; // where the page's next stream starts
};

// What one content stream does to the nesting, scanned from a given
// context: the change of depth, the lowest depth relative to its start
// (<= 0), and whether it ends inside a text object (-1: it neither begins
// nor ends one); whether it ends inside a string or image data, or nests
// too deep; and the context it leaves.
struct StreamNesting
{
    std::int64_t depth = 0;
    std::int64_t minDepth = 0;
    int text = -1;
    bool unfinished = false;
    bool tooDeep = false;
    ScanContext after;
};

// The nesting after a further stream of the page, scanned from the context
// the page's streams so far left (page.context).
void addNesting(ContentNesting &page, const StreamNesting &stream);

// Counts q/Q and BT/ET operators of decoded content the way poppler's
// parser reads it: strings, names, comments and numbers are skipped, arrays
// and dictionaries hold no operators (a dictionary's keys and values are
// read in pairs), and inline image data ends where readers find its end.
// A scanner of its own: QPDF's tokenizer costs about 200 microseconds per
// text-heavy page, which made this count the largest part of a stamping
// run.
//
// The content comes in pieces of any size (decoded data is never held
// whole); tokens may run across pieces. finish ends the stream and answers
// its nesting; the scanner is then ready for another stream, from a clean
// context.
class NestingScanner
{
public:
    explicit NestingScanner(const ScanContext &start = ScanContext()) noexcept;
    void feed(const unsigned char *data, std::size_t length) noexcept;
    StreamNesting finish() noexcept;

private:
    enum class State : unsigned char {
        Normal, Comment, String, StringEscape, AfterLess, AfterGreater, Hex, Name, Number, Word,
        ImageData, ImageEnd, ImageFallback
    };
    enum class Token : unsigned char { Name, Number, String, Word, OpenArray, CloseArray, OpenDict, CloseDict, Error };
    static constexpr std::size_t kNameKept = 16;

    void token(Token t) noexcept;
    void endWord(bool atEnd) noexcept;
    void endNumber() noexcept;
    void endName() noexcept;
    void push(unsigned char frame) noexcept;
    void imageValue(Token t) noexcept;
    void beginImageData() noexcept;
    void keepNameCharacter(unsigned char c) noexcept;
    bool nameIs(const char *s) const noexcept;
    bool wordIs(const char *s) const noexcept;

    State m_state = State::Normal;
    std::uint64_t m_level = 0;        // parentheses open in a string
    unsigned char m_word[5] = {};     // a word's first characters
    std::size_t m_wordLength = 0;     // counted up to the longest token readers keep
    bool m_imageStarts = false;       // the word just ended was the ID that starts image data
    // A number: its value while it is a whole number, and whether it is one.
    std::int64_t m_number = 0;
    bool m_keepNumber = false, m_negative = false, m_integer = true, m_fraction = false;
    // A name, kept while an inline image's dictionary is read, its #
    // escapes decoded: m_nameEscape is 1 after "#", 2 after "#" and a digit.
    bool m_keepName = false;
    unsigned char m_name[kNameKept] = {};
    std::size_t m_nameLength = 0;
    unsigned char m_nameEscape = 0, m_nameNibble = 0;
    // Inline image data: bytes left, and the end being looked for.
    std::uint64_t m_remaining = 0;
    bool m_previousSpace = false; // fallback: the character before was white space
    unsigned char m_match = 0;    // 1 after "E", 2 after "EI" (fallback: with white space before)
    ScanContext m_context;
    StreamNesting m_nesting;
};

// One whole stream scanned into the page's nesting, from the page's context.
void scanContentNesting(const unsigned char *data, std::size_t length, ContentNesting &nesting);

} // namespace quillet::pdfimpl
