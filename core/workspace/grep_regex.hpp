#pragma once

#include <string>
#include <string_view>

// A grep pattern as users of source-code search tools write it, turned into
// the RE2 syntax that has the same meaning:
// - \d, \w, \s and their negations are Unicode classes (decimal numbers;
//   alphabetic, marks, decimal numbers, connector punctuation and join
//   controls; White_Space), in and out of brackets, unless (?-u) asks for ASCII;
// - the free-spacing flag x (whitespace and #-comments are ignored, inside
//   brackets too), scoped like any flag;
// - \u and \U escapes (\u00e9, \u{e9}, \U0001F600); (?<name>...) groups.
// Everything else is left to RE2. \b and \B stay ASCII: RE2 cannot look at
// the character on each side of a position for a Unicode class.
namespace nyx::workspace {

// Throws std::invalid_argument with the reason for an escape it cannot read.
std::string grep_regex_to_re2(std::string_view pattern);

}  // namespace nyx::workspace
