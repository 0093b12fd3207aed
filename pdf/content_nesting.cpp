#include "pdf/content_nesting.h"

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

void scanContentNesting(const unsigned char *d, std::size_t n, ContentNesting &out)
{
    std::size_t i = 0;
    while (i < n) {
        const unsigned char c = d[i];
        if (isSpace(c)) {
            ++i;
        } else if (c == '%') {
            while (i < n && d[i] != '\n' && d[i] != '\r')
                ++i;
        } else if (c == '(') {
            int level = 1;
            ++i;
            while (i < n && level > 0) {
                if (d[i] == '\\')
                    ++i;
                else if (d[i] == '(')
                    ++level;
                else if (d[i] == ')')
                    --level;
                ++i;
            }
        } else if (c == '<') {
            if (i + 1 < n && d[i + 1] == '<') {
                i += 2;
            } else {
                while (i < n && d[i] != '>')
                    ++i;
                ++i;
            }
        } else if (c == '/') {
            ++i;
            while (i < n && isRegular(d[i]))
                ++i;
        } else if (isDelimiter(c)) {
            ++i; // > ] [ { } )
        } else {
            const std::size_t start = i;
            while (i < n && isRegular(d[i]))
                ++i;
            const std::size_t len = i - start;
            if (len == 1) {
                if (c == 'q') {
                    ++out.depth;
                } else if (c == 'Q') {
                    --out.depth;
                    out.minDepth = std::min(out.minDepth, out.depth);
                }
            } else if (len == 2) {
                const unsigned char c2 = d[start + 1];
                if (c == 'B' && c2 == 'T') {
                    out.inText = true;
                } else if (c == 'E' && c2 == 'T') {
                    out.inText = false;
                } else if (c == 'I' && c2 == 'D') {
                    // Inline image data runs to the first "EI" between white space.
                    std::size_t j = i + 1;
                    while (j + 2 <= n
                           && !(d[j] == 'E' && d[j + 1] == 'I' && isSpace(d[j - 1])
                                && (j + 2 == n || isSpace(d[j + 2]) || isDelimiter(d[j + 2]))))
                        ++j;
                    i = std::min(n, j + 2);
                }
            }
        }
    }
}

} // namespace quillet::pdfimpl
