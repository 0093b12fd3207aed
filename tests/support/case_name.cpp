/*
 * Turns free text into test-case names made only of ASCII letters, digits and underscores.
 * caseName keeps just the runs of letters and digits and joins them with one underscore.
 * literalCaseName also turns every other byte into a word through spelt, so punctuation still
 * tells names apart. Both answer "empty" when nothing was kept, since a case name cannot be empty.
 */
#include "support/case_name.h"

#include <cstdio>

namespace quillet::test {

namespace {

// Tested on the unsigned byte, never through the locale, so every byte of a UTF-8 sequence (0x80
// and up) counts as a non-letter.
bool isAsciiAlnum(unsigned char c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

std::string spelt(unsigned char c)
{
    switch (c) {
    case ' ': return "space";
    case '-': return "dash";
    case '.': return "dot";
    case ',': return "comma";
    case ':': return "colon";
    case ';': return "semicolon";
    case '+': return "plus";
    case '/': return "slash";
    case '>': return "gt";
    case '<': return "lt";
    case '=': return "eq";
    case '[': return "lbracket";
    case ']': return "rbracket";
    case '(': return "lparen";
    case ')': return "rparen";
    case '_': return "underscore";
    default: {
        char hex[8];
        // A byte without a word becomes x and two upper-case hex digits: a tab (9) gives "x09" and
        // 0xE9 gives "xE9". The buffer holds those three characters and the terminator.
        std::snprintf(hex, sizeof hex, "x%02X", unsigned(c));
        return hex;
    }
    }
}

} // namespace

std::string caseName(std::string_view description)
{
    std::string name;
    bool inWord = false;
    for (const char ch : description) {
        if (isAsciiAlnum(static_cast<unsigned char>(ch))) {
            // The underscore goes only between runs: "list on, all off" gives "list", "_on",
            // "_all", "_off". Leading or repeated separators add nothing.
            if (!inWord && !name.empty())
                name += '_';
            name += ch;
            inWord = true;
        } else {
            inWord = false;
        }
    }
    return name.empty() ? std::string("empty") : name;
}

std::string literalCaseName(std::string_view text)
{
    std::string name;
    bool inWord = false; // the last character kept was a letter or digit
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (isAsciiAlnum(c)) {
            // Each spelt word is preceded by an underscore, and inWord is false after it, so the
            // next letter gets one too: "2.3" gives "2", "_dot", "_3".
            if (!name.empty() && !inWord)
                name += '_';
            name += ch;
            inWord = true;
        } else {
            if (!name.empty())
                name += '_';
            name += spelt(c);
            inWord = false;
        }
    }
    return name.empty() ? std::string("empty") : name;
}

} // namespace quillet::test
