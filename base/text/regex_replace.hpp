#pragma once

#include <string>
#include <string_view>

#include "base/text/pcre2_regex.hpp"

namespace nyx::text {

// Appends `replacement` for one match of `regex` in `subject`, with its
// references filled in: "$1" or "${1}" is capture group 1, "$name" or
// "${name}" the group of that name, "$$" one dollar sign. A reference takes
// the longest run of letters, digits and underscores after the "$", so
// "$1a" names a group "1a"; a group that is absent or did not take part
// gives nothing, and a "$" that starts no reference stays as it is.
void expand_replacement(std::string_view replacement, const Pcre2Regex& regex, const RegexMatch& match,
                        std::string_view subject, std::string& out);

// `subject` with every non-overlapping match (see Pcre2Regex::for_each_match)
// replaced by the expansion of `replacement`. Throws RegexError when a
// search exceeds its bounds.
std::string replace_all(const Pcre2Regex& regex, std::string_view subject, std::string_view replacement);

}  // namespace nyx::text
