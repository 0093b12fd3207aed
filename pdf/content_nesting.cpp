#include "pdf/internal/content_nesting.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <limits>

namespace quillet::pdfimpl {

namespace {

// Character classes of PDF's lexical rules, looked up rather than tested.
// A regular character has neither the space nor the delimiter bit; those
// that start a number have one of their own.
enum : unsigned char { Space = 1, Delimiter = 2, NumberStart = 4 };

constexpr auto makeClasses()
{
    std::array<unsigned char, 256> classes{};
    for (unsigned char c : {' ', '\n', '\r', '\t', '\f', '\0'})
        classes[c] = Space;
    for (unsigned char c : {'(', ')', '<', '>', '[', ']', '{', '}', '/', '%'})
        classes[c] = Delimiter;
    for (unsigned char c : {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9', '+', '-', '.'})
        classes[c] = NumberStart;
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
    return (kClasses[c] & (Space | Delimiter)) == 0;
}

inline int hexDigit(unsigned char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// What an open container expects next. A dictionary is read in key and
// value pairs, as poppler's parser reads it.
enum : unsigned char { Array = 1, DictKey, DictValue, ImageKey, ImageValue };

// poppler keeps 127 characters of a word and drops the next: a longer word
// goes on as a new one.
constexpr std::size_t kLongestWord = 127;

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

// An inline image's keys: abbreviated, then spelt out, in ScanContext's order.
constexpr const char *kImageKeyNames[ScanContext::kImageKeys][2] = {
    {"W", "Width"}, {"H", "Height"}, {"BPC", "BitsPerComponent"}, {"IM", "ImageMask"},
    {"CS", "ColorSpace"}, {"F", "Filter"}, {"L", "Length"}};

// The length of unfiltered image data, or -1 when the keys give none that
// readers read: they take whole numbers only, and no depth but 1, 2, 4, 8
// or 16 bits, and 1 for a mask. A size past what the content holds is kept
// (saturated): readers read to its end.
std::int64_t unfilteredLength(const ScanContext &c)
{
    auto value = [&c](int key) {
        const std::int64_t full = c.image[std::size_t(2 * key + 1)];
        return full != ScanContext::kAbsent ? full : c.image[std::size_t(2 * key)];
    };
    const std::int64_t filter = value(ScanContext::Filter), mask = value(ScanContext::Mask);
    if ((filter != ScanContext::kAbsent && filter != 0) || (mask != ScanContext::kAbsent && mask != 0 && mask != 1))
        return -1;
    const std::int64_t w = value(ScanContext::Width), h = value(ScanContext::Height);
    if (w < 1 || h < 1)
        return -1;
    std::int64_t bits = value(ScanContext::Bits), components = 0;
    if (mask == 1) {
        components = 1;
        if (bits == ScanContext::kAbsent)
            bits = 1;
        if (bits != 1)
            return -1;
    } else {
        components = value(ScanContext::Space);
        if (components != 1 && components != 3 && components != 4)
            return -1;
        if (bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 16)
            return -1;
    }
    // w and h are at most INT_MAX, so a row's bits fit; the whole may not.
    const std::int64_t rowBits = w * components * bits;
    std::int64_t length = 0;
    if (__builtin_mul_overflow(h, rowBits / 8 + (rowBits % 8 != 0), &length))
        return std::numeric_limits<std::int64_t>::max();
    return length;
}

} // namespace

void addNesting(ContentNesting &page, const StreamNesting &stream)
{
    page.minDepth = std::min(page.minDepth, plus(page.depth, stream.minDepth));
    page.depth = plus(page.depth, stream.depth);
    if (stream.text >= 0)
        page.inText = stream.text == 1;
    page.context = stream.after;
    page.open = std::int64_t(stream.after.depth);
    page.unfinished = page.unfinished || stream.unfinished;
    page.tooDeep = page.tooDeep || stream.tooDeep;
}

NestingScanner::NestingScanner(const ScanContext &start) noexcept : m_context(start)
{
    if (m_context.comment)
        m_state = State::Comment;
    m_context.comment = false;
}

void NestingScanner::keepNameCharacter(unsigned char c) noexcept
{
    if (!m_keepName)
        return;
    if (m_nameLength < kNameKept)
        m_name[m_nameLength] = c;
    if (m_nameLength <= kNameKept)
        ++m_nameLength; // one more than kept: too long for any key
}

bool NestingScanner::nameIs(const char *s) const noexcept
{
    return m_nameLength == std::strlen(s) && std::memcmp(m_name, s, m_nameLength) == 0;
}

bool NestingScanner::wordIs(const char *s) const noexcept
{
    return m_wordLength == std::strlen(s) && std::memcmp(m_word, s, m_wordLength) == 0;
}

void NestingScanner::push(unsigned char frame) noexcept
{
    if (m_context.depth == ScanContext::kMaxNesting) {
        m_nesting.tooDeep = true;
        return;
    }
    m_context.frames[m_context.depth++] = frame;
}

// A value of the inline image dictionary, for the key read before it.
void NestingScanner::imageValue(Token t) noexcept
{
    ScanContext &c = m_context;
    const int slot = c.pendingKey;
    c.pendingKey = -1;
    if (slot < 0)
        return;
    std::int64_t &v = c.image[std::size_t(slot)];
    // A null value counts as no value, as readers look keys up.
    if (t == Token::Word && wordIs("null")) {
        v = ScanContext::kAbsent;
        return;
    }
    v = ScanContext::kInvalid;
    switch (slot / 2) {
    case ScanContext::Mask:
        if (t == Token::Word && (wordIs("true") || wordIs("false")))
            v = wordIs("true") ? 1 : 0;
        break;
    case ScanContext::Space:
        if (t == Token::Name) {
            if (nameIs("G") || nameIs("DeviceGray"))
                v = 1;
            else if (nameIs("RGB") || nameIs("DeviceRGB"))
                v = 3;
            else if (nameIs("CMYK") || nameIs("DeviceCMYK"))
                v = 4;
            // Other names are the page's resources, unknown here.
        } else if (t == Token::OpenArray) {
            c.arraySlot = slot; // [/Indexed base hival lookup] has 1 component
        }
        break;
    case ScanContext::Filter:
        if (t == Token::Name)
            v = 1;
        else if (t == Token::OpenArray)
            c.arraySlot = slot; // filtered unless empty
        break;
    default: // numbers: poppler takes a whole number that fits an int
        if (t == Token::Number && m_integer) {
            const std::int64_t n = m_negative ? -m_number : m_number;
            if (n >= INT_MIN && n <= INT_MAX)
                v = n;
        }
        break;
    }
}

// What a token does where it stands: an operator outside every container,
// an element of an array, a key or a value of a dictionary.
void NestingScanner::token(Token t) noexcept
{
    ScanContext &c = m_context;
    if (c.arraySlot >= 0 && c.depth == c.arrayDepth) {
        // The first element of the array given for /ColorSpace or /Filter.
        std::int64_t &v = c.image[std::size_t(c.arraySlot)];
        if (c.arraySlot / 2 == ScanContext::Space)
            v = t == Token::Name && (nameIs("I") || nameIs("Indexed")) ? 1 : ScanContext::kInvalid;
        else
            v = t == Token::CloseArray ? 0 : 1;
        c.arraySlot = -1;
    }
    if (c.depth == 0) {
        if (t == Token::Word) {
            if (m_wordLength == 1 && m_word[0] == 'q') {
                m_nesting.depth = plus(m_nesting.depth, 1);
            } else if (m_wordLength == 1 && m_word[0] == 'Q') {
                m_nesting.depth = plus(m_nesting.depth, -1);
                m_nesting.minDepth = std::min(m_nesting.minDepth, m_nesting.depth);
            } else if (wordIs("BT")) {
                m_nesting.text = 1;
            } else if (wordIs("ET")) {
                m_nesting.text = 0;
            } else if (wordIs("BI")) {
                push(ImageKey);
                c.image.fill(ScanContext::kAbsent);
                c.pendingKey = c.arraySlot = -1;
            }
        } else if (t == Token::OpenArray) {
            push(Array);
        } else if (t == Token::OpenDict) {
            push(DictKey);
        }
        return;
    }
    unsigned char &top = c.frames[c.depth - 1];
    switch (top) {
    case Array:
        if (t == Token::CloseArray)
            --c.depth;
        else if (t == Token::OpenArray)
            push(Array);
        else if (t == Token::OpenDict)
            push(DictKey);
        break;
    case DictKey:
        // Where a key should be, anything but a name is skipped as one
        // token, an opening bracket too.
        if (t == Token::Name)
            top = DictValue;
        else if (t == Token::CloseDict)
            --c.depth;
        break;
    case DictValue:
        if (t == Token::Error) {
            // A stray ")", ">", "{" or "}" where a value should be ends the
            // dictionary, and what holds it reads that token next.
            --c.depth;
            token(t);
            return;
        }
        top = DictKey; // any other token is the value, ">>" and "]" too
        if (t == Token::OpenArray)
            push(Array);
        else if (t == Token::OpenDict)
            push(DictKey);
        break;
    case ImageKey:
        if (t == Token::Word && wordIs("ID")) {
            --c.depth;
            beginImageData();
        } else if (t == Token::Name) {
            top = ImageValue;
            c.pendingKey = -1;
            for (int k = 0; k < ScanContext::kImageKeys; ++k)
                for (int full = 0; full < 2; ++full)
                    if (nameIs(kImageKeyNames[k][full]))
                        c.pendingKey = 2 * k + full;
        } else if (t == Token::OpenArray) {
            push(Array); // skipped whole
        } else if (t == Token::OpenDict) {
            push(DictKey);
        }
        break;
    case ImageValue:
        top = ImageKey;
        imageValue(t);
        if (t == Token::OpenArray) {
            push(Array);
            c.arrayDepth = c.depth;
        } else if (t == Token::OpenDict) {
            push(DictKey);
        }
        break;
    default:
        break;
    }
}

// The image data after ID, which starts one character after it: readers
// read exactly the length of unfiltered data its keys give, or else /L
// when given, and then look for the first "EI", whatever is around it
// (poppler's rule; mupdf's, which wants white space or a delimiter after
// it, would lose the stamp in poppler where the two differ). Without a
// length, the data runs to the first "EI" between white space.
void NestingScanner::beginImageData() noexcept
{
    ScanContext &c = m_context;
    std::int64_t length = unfilteredLength(c);
    if (length < 0) {
        const std::int64_t full = c.image[2 * ScanContext::Length + 1];
        length = full != ScanContext::kAbsent ? full : c.image[2 * ScanContext::Length];
    }
    c.pendingKey = c.arraySlot = -1;
    m_imageStarts = true;
    m_match = 0;
    if (length >= 0) {
        m_remaining = std::uint64_t(length);
        m_state = length > 0 ? State::ImageData : State::ImageEnd;
    } else {
        m_state = State::ImageFallback;
    }
}

void NestingScanner::endWord(bool atEnd) noexcept
{
    m_state = State::Normal;
    token(Token::Word);
    if (atEnd && m_imageStarts) {
        m_imageStarts = false;
        m_nesting.unfinished = true; // the data would be what follows
        m_state = State::Normal;
    }
}

// Outside every container a number, a name or a string is an operand,
// which changes nothing: the common case skips the call.
void NestingScanner::endNumber() noexcept
{
    m_state = State::Normal;
    if (m_context.depth > 0)
        token(Token::Number);
}

void NestingScanner::endName() noexcept
{
    m_state = State::Normal;
    if (m_context.depth > 0)
        token(Token::Name);
}

void NestingScanner::feed(const unsigned char *d, std::size_t n) noexcept
{
    std::size_t i = 0;
    while (i < n) {
        switch (m_state) {
        case State::Normal:
            while (i < n) {
                const unsigned char c = d[i++];
                const unsigned char k = kClasses[c];
                if (k == Space)
                    continue;
                if (k == NumberStart) {
                    m_state = State::Number;
                    m_negative = c == '-';
                    m_fraction = c == '.';
                    m_integer = !m_fraction;
                    m_number = c >= '0' && c <= '9' ? c - '0' : 0;
                    // Values are wanted only in an inline image's dictionary.
                    m_keepNumber = m_context.depth > 0 && m_context.frames[m_context.depth - 1] == ImageValue;
                    break;
                }
                if (k != Delimiter) {
                    m_state = State::Word;
                    m_word[0] = c;
                    m_wordLength = 1;
                    break;
                }
                switch (c) {
                case '%':
                    m_state = State::Comment;
                    break;
                case '(':
                    m_state = State::String;
                    m_level = 1;
                    break;
                case '<':
                    m_state = State::AfterLess;
                    break;
                case '>':
                    m_state = State::AfterGreater;
                    break;
                case '/': {
                    m_state = State::Name;
                    m_nameLength = 0;
                    m_nameEscape = 0;
                    // Names are kept only where they are an inline image's
                    // key or colour space.
                    const ScanContext &s = m_context;
                    m_keepName = s.depth > 0
                                 && (s.frames[s.depth - 1] >= ImageKey
                                     || (s.arraySlot >= 0 && s.depth == s.arrayDepth));
                    break;
                }
                case '[':
                    token(Token::OpenArray);
                    break;
                case ']':
                    token(Token::CloseArray);
                    break;
                default: // ) { }
                    token(Token::Error);
                    break;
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
                    if (m_context.depth > 0)
                        token(Token::String);
                    break;
                }
            }
            break;
        case State::AfterLess:
            // "<<" opens a dictionary; anything else a hex string, the
            // character after "<" included.
            if (d[i] == '<') {
                ++i, m_state = State::Normal;
                token(Token::OpenDict);
            } else {
                m_state = State::Hex;
            }
            break;
        case State::AfterGreater:
            // ">>" closes a dictionary; a lone ">" is a stray delimiter.
            m_state = State::Normal;
            if (d[i] == '>') {
                ++i;
                token(Token::CloseDict);
            } else {
                token(Token::Error);
            }
            break;
        case State::Hex:
            while (i < n && d[i] != '>')
                ++i;
            if (i < n) {
                ++i, m_state = State::Normal;
                if (m_context.depth > 0)
                    token(Token::String);
            }
            break;
        case State::Name:
            // poppler decodes "#" and a hex digit with the character after
            // it, whatever that is: "/A#4(" takes the "(".
            while (i < n) {
                const unsigned char c = d[i];
                if (m_nameEscape == 2) {
                    ++i;
                    m_nameEscape = 0;
                    keepNameCharacter(std::uint8_t(m_nameNibble << 4 | std::max(hexDigit(c), 0)));
                    continue;
                }
                if (m_nameEscape == 1) {
                    m_nameEscape = 0;
                    if (hexDigit(c) >= 0) {
                        ++i;
                        m_nameNibble = std::uint8_t(hexDigit(c));
                        m_nameEscape = 2;
                        continue;
                    }
                    keepNameCharacter('#'); // not an escape; c is read as usual
                }
                if (!isRegular(c))
                    break;
                ++i;
                if (c == '#')
                    m_nameEscape = 1;
                else
                    keepNameCharacter(c);
            }
            if (i < n)
                endName();
            break;
        case State::Number:
            // poppler's numbers: digits, one ".", and in the fraction minus
            // signs it ignores. What follows begins a token of its own, so
            // "0q" saves the state.
            while (i < n) {
                const unsigned char c = d[i];
                if (c >= '0' && c <= '9') {
                    if (m_keepNumber && m_integer && m_number <= INT_MAX)
                        m_number = m_number * 10 + (c - '0');
                } else if (c == '.' && !m_fraction) {
                    m_fraction = true;
                    m_integer = false;
                } else if (c != '-' || !m_fraction) {
                    break;
                }
                ++i;
            }
            if (i < n)
                endNumber();
            break;
        case State::Word:
            while (i < n && isRegular(d[i])) {
                const unsigned char c = d[i++];
                if (m_wordLength == kLongestWord) {
                    endWord(false); // c is dropped
                    break;
                }
                if (m_wordLength < sizeof m_word)
                    m_word[m_wordLength] = c;
                ++m_wordLength;
            }
            if (m_state == State::Word && i < n) {
                const bool id = wordIs("ID");
                endWord(false);
                // Readers skip the character after ID, where it starts
                // image data and where it is stray.
                if (m_imageStarts || id) {
                    m_imageStarts = false;
                    m_previousSpace = isSpace(d[i]);
                    ++i;
                }
            }
            break;
        case State::ImageData: {
            const std::size_t take = std::size_t(std::min<std::uint64_t>(m_remaining, n - i));
            i += take;
            m_remaining -= take;
            if (m_remaining == 0)
                m_state = State::ImageEnd;
            break;
        }
        case State::ImageEnd:
            while (i < n) {
                const unsigned char c = d[i++];
                if (m_match == 1 && c == 'I') {
                    m_state = State::Normal; // what follows is content, even "EIQ"'s Q
                    break;
                }
                m_match = c == 'E' ? 1 : 0;
            }
            break;
        case State::ImageFallback:
            // Inline image data runs to the first "EI" between white space
            // (or a delimiter after it); the character after "ID" belongs
            // to the data.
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
    // A stream's end ends a word, a number or a name.
    switch (m_state) {
    case State::Word:
        endWord(true);
        break;
    case State::Number:
        endNumber();
        break;
    case State::Name:
        if (m_nameEscape == 1)
            keepNameCharacter('#');
        else if (m_nameEscape == 2)
            keepNameCharacter(std::uint8_t(m_nameNibble << 4));
        endName();
        break;
    case State::AfterGreater:
        m_state = State::Normal;
        token(Token::Error);
        break;
    default:
        break;
    }
    // Left inside a string or image data, the stream would swallow what
    // follows it; "EI" at the very end does end the data.
    switch (m_state) {
    case State::String:
    case State::StringEscape:
    case State::AfterLess:
    case State::Hex:
    case State::ImageData:
    case State::ImageEnd:
        m_nesting.unfinished = true;
        break;
    case State::ImageFallback:
        m_nesting.unfinished = m_match != 2;
        break;
    default:
        break;
    }
    StreamNesting result = m_nesting;
    result.after = m_context;
    result.after.comment = m_state == State::Comment;
    *this = NestingScanner();
    return result;
}

void scanContentNesting(const unsigned char *data, std::size_t length, ContentNesting &nesting)
{
    NestingScanner scanner(nesting.context);
    scanner.feed(data, length);
    addNesting(nesting, scanner.finish());
}

} // namespace quillet::pdfimpl
