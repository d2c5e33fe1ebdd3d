#pragma once

#include <optional>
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
// - \b and \B are boundaries of those same Unicode word characters (of ASCII
//   ones under (?-u)).
// Everything else is left to RE2, which cannot look at the characters on
// each side of a position for a Unicode class: a pattern with a Unicode \b
// or \B comes in a second form too, for PCRE2 (UTF, UCP), with the same
// meaning throughout.
namespace nyx::workspace {

struct GrepRegex {
  // For RE2. A Unicode \b or \B is left out of it, so it matches wherever
  // the pattern could, and more.
  std::string re2;
  // For PCRE2, when the pattern has a Unicode \b or \B.
  std::optional<std::string> pcre2;
};

// Throws std::invalid_argument with the reason for an escape it cannot read.
GrepRegex translate_grep_regex(std::string_view pattern);

}  // namespace nyx::workspace
