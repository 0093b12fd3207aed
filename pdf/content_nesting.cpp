#include "pdf/internal/content_nesting.h"

#include <algorithm>
#include <array>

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

} // namespace

void addNesting(ContentNesting &page, const StreamNesting &stream)
{
    page.minDepth = std::min(page.minDepth, page.depth + stream.minDepth);
    page.depth += stream.depth;
    if (stream.text >= 0)
        page.inText = stream.text == 1;
}

void NestingScanner::endWord(bool atEnd, unsigned char next) noexcept
{
    m_state = State::Normal;
    if (m_wordLength == 1) {
        if (m_word[0] == 'q') {
            ++m_nesting.depth;
        } else if (m_word[0] == 'Q') {
            --m_nesting.depth;
            m_nesting.minDepth = std::min(m_nesting.minDepth, m_nesting.depth);
        }
    } else if (m_wordLength == 2) {
        const unsigned char c = m_word[0], c2 = m_word[1];
        if (c == 'B' && c2 == 'T') {
            m_nesting.text = 1;
        } else if (c == 'E' && c2 == 'T') {
            m_nesting.text = 0;
        } else if (c == 'I' && c2 == 'D' && !atEnd) {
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
                } else if (c == '/') {
                    m_state = State::Name;
                }
                ++i; // > ] [ { } ) alone; the others start their state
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
            if (d[i] == '<')
                ++i, m_state = State::Normal;
            else
                m_state = State::Hex;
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
