#include "pdf/internal/content_nesting.h"

#include <algorithm>
#include <array>
#include <limits>

namespace quillet::pdfimpl {

namespace {

// Character classes of PDF's lexical rules, looked up rather than tested.
enum : unsigned char { Regular = 0, Space = 1, Delimiter = 2 };

constexpr auto makeClasses()
{
    std::array<unsigned char, 256> classes{};
    for (unsigned char c : {' ', '\n', '\r', '\t', '\f', '\0'})
        classes[c] = Space;
    for (unsigned char c : {'(', ')', '<', '>', '[', ']', '{', '}', '/', '%'})
        classes[c] = Delimiter;
    return classes;
}

constexpr std::array<unsigned char, 256> kClasses = makeClasses();

inline bool isSpace(unsigned char c)
{
    return kClasses[c] == Space;
}

inline bool isDelimiter(unsigned char c)
{
    return kClasses[c] == Delimiter;
}

inline bool isRegular(unsigned char c)
{
    return kClasses[c] == Regular;
}

// Counts from a file saturate, symmetrically so that negating one is safe:
// a page listing one stream many times adds its count as often.
constexpr std::int64_t kCountMax = std::numeric_limits<std::int64_t>::max();

inline std::int64_t plus(std::int64_t a, std::int64_t b)
{
    std::int64_t sum = 0;
    if (__builtin_add_overflow(a, b, &sum) || sum < -kCountMax)
        return b > 0 ? kCountMax : -kCountMax;
    return sum;
}

} // namespace

void addNesting(ContentNesting &page, const StreamNesting &stream)
{
    page.minDepth = std::min(page.minDepth, plus(page.depth, stream.minDepth));
    page.depth = plus(page.depth, stream.depth);
    if (stream.text >= 0)
        page.inText = stream.text == 1;
    // A closer with nothing open is a stray word, so the stream takes a
    // count n of open arrays to max(n + change, change - lowest).
    page.open = std::max(plus(page.open, stream.open), plus(stream.open, -stream.minOpen));
    page.unfinished = page.unfinished || stream.unfinished;
}

void NestingScanner::opened() noexcept
{
    m_nesting.open = plus(m_nesting.open, 1);
}

void NestingScanner::closed() noexcept
{
    m_nesting.open = plus(m_nesting.open, -1);
    m_nesting.minOpen = std::min(m_nesting.minOpen, m_nesting.open);
}

void NestingScanner::endWord(bool atEnd, unsigned char next) noexcept
{
    m_state = State::Normal;
    if (m_wordLength == 1) {
        if (m_word[0] == 'q') {
            m_nesting.depth = plus(m_nesting.depth, 1);
        } else if (m_word[0] == 'Q') {
            m_nesting.depth = plus(m_nesting.depth, -1);
            m_nesting.minDepth = std::min(m_nesting.minDepth, m_nesting.depth);
        }
    } else if (m_wordLength == 2) {
        const unsigned char c = m_word[0], c2 = m_word[1];
        if (c == 'B' && c2 == 'T') {
            m_nesting.text = 1;
        } else if (c == 'E' && c2 == 'T') {
            m_nesting.text = 0;
        } else if (c == 'B' && c2 == 'I') {
            opened(); // an inline image's dictionary, up to ID
        } else if (c == 'I' && c2 == 'D') {
            closed();
            if (atEnd) {
                m_nesting.unfinished = true; // the data would be what follows
                return;
            }
            // Inline image data runs to the first "EI" between white space
            // (or a delimiter after it); the character ending "ID" belongs
            // to the data.
            m_state = State::Image;
            m_previousSpace = isSpace(next);
            m_match = 0;
        }
    }
}

void NestingScanner::feed(const unsigned char *d, std::size_t n) noexcept
{
    std::size_t i = 0;
    while (i < n) {
        switch (m_state) {
        case State::Normal:
            while (i < n) {
                const unsigned char c = d[i];
                if (isSpace(c)) {
                    ++i;
                    continue;
                }
                if (isRegular(c)) {
                    m_state = State::Word;
                    m_wordLength = 0;
                } else if (c == '%') {
                    m_state = State::Comment;
                } else if (c == '(') {
                    m_state = State::String;
                    m_level = 1;
                } else if (c == '<') {
                    m_state = State::AfterLess;
                } else if (c == '>') {
                    m_state = State::AfterGreater;
                } else if (c == '/') {
                    m_state = State::Name;
                } else if (c == '[') {
                    opened();
                } else if (c == ']') {
                    closed();
                }
                ++i; // { } ) alone; the others start their state
                if (m_state == State::Word) {
                    m_word[0] = c;
                    m_wordLength = 1;
                }
                if (m_state != State::Normal)
                    break;
            }
            break;
        case State::Comment:
            while (i < n && d[i] != '\n' && d[i] != '\r')
                ++i;
            if (i < n)
                m_state = State::Normal;
            break;
        case State::StringEscape:
            ++i;
            m_state = State::String;
            break;
        case State::String:
            while (i < n) {
                const unsigned char c = d[i++];
                if (c == '\\') {
                    if (i == n) {
                        m_state = State::StringEscape;
                        break;
                    }
                    ++i;
                } else if (c == '(') {
                    if (m_level < std::numeric_limits<std::uint64_t>::max())
                        ++m_level;
                } else if (c == ')' && --m_level == 0) {
                    m_state = State::Normal;
                    break;
                }
            }
            break;
        case State::AfterLess:
            // "<<" opens a dictionary; anything else a hex string, the
            // character after "<" included.
            if (d[i] == '<') {
                ++i, m_state = State::Normal;
                opened();
            } else {
                m_state = State::Hex;
            }
            break;
        case State::AfterGreater:
            // ">>" closes a dictionary; a lone ">" is a stray delimiter.
            m_state = State::Normal;
            if (d[i] == '>') {
                ++i;
                closed();
            }
            break;
        case State::Hex:
            while (i < n && d[i] != '>')
                ++i;
            if (i < n)
                ++i, m_state = State::Normal;
            break;
        case State::Name:
            while (i < n && isRegular(d[i]))
                ++i;
            if (i < n)
                m_state = State::Normal;
            break;
        case State::Word:
            while (i < n && isRegular(d[i])) {
                if (m_wordLength < 2)
                    m_word[m_wordLength] = d[i];
                if (m_wordLength < 3)
                    ++m_wordLength;
                ++i;
            }
            if (i < n) {
                endWord(false, d[i]);
                if (m_state == State::Image)
                    ++i;
            }
            break;
        case State::Image:
            while (i < n) {
                const unsigned char c = d[i];
                if (m_match == 2 && (isSpace(c) || isDelimiter(c))) {
                    m_state = State::Normal; // c is read again, as content
                    break;
                }
                if (m_match == 1 && c == 'I')
                    m_match = 2;
                else
                    m_match = c == 'E' && m_previousSpace ? 1 : 0;
                m_previousSpace = isSpace(c);
                ++i;
            }
            break;
        }
    }
}

StreamNesting NestingScanner::finish() noexcept
{
    if (m_state == State::Word)
        endWord(true, 0);
    // Left inside a string or image data, the stream would swallow what
    // follows it; "EI" at the very end does end the data.
    switch (m_state) {
    case State::String:
    case State::StringEscape:
    case State::AfterLess:
    case State::Hex:
        m_nesting.unfinished = true;
        break;
    case State::Image:
        m_nesting.unfinished = m_match != 2;
        break;
    default:
        break;
    }
    const StreamNesting result = m_nesting;
    *this = NestingScanner();
    return result;
}

void scanContentNesting(const unsigned char *data, std::size_t length, ContentNesting &nesting)
{
    NestingScanner scanner;
    scanner.feed(data, length);
    addNesting(nesting, scanner.finish());
}

} // namespace quillet::pdfimpl
