#pragma once

// Readable, stable names for the cases of parameterized tests, made from the
// cases' own data: GoogleTest accepts only [A-Za-z0-9_] there, and its
// default (the case's index) says nothing about the case.

#include <string>
#include <string_view>

namespace quillet::test {

// A description as a case name: its words, joined by "_" ("list on, all
// off" -> "list_on_all_off"); "empty" when it has none.
std::string caseName(std::string_view description);

// A literal text (a page list, a number) as a case name: letters and digits
// kept, every other character spelt as a word ("2.3-4" -> "2_dot_3_dash_4"),
// so texts that differ only in punctuation keep different names; "empty" for
// nothing.
std::string literalCaseName(std::string_view text);

} // namespace quillet::test
