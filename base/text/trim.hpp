#pragma once

#include <string>
#include <string_view>

// Trimming and collapsing of Unicode white space (the White_Space property, see
// char_properties.hpp), not the ASCII/locale notion of isspace; trim_blanks
// for protocol text. The results view into the argument.
namespace nyx::text {

std::string_view trim_start(std::string_view s);
std::string_view trim_end(std::string_view s);
std::string_view trim(std::string_view s);

// The same for any set of characters. Bytes that are not valid UTF-8 are in
// no set, so they stop the trim.
using CharPredicate = bool (*)(char32_t);
std::string_view trim_start_matches(std::string_view s, CharPredicate in_set);
std::string_view trim_end_matches(std::string_view s, CharPredicate in_set);
std::string_view trim_matches(std::string_view s, CharPredicate in_set);

// The pieces between runs of white space joined with one space each:
// "  a \t b\n" -> "a b".
std::string collapse_white_space(std::string_view s);

// Spaces and tabs only, the optional white space around HTTP header values and
// media-type parameters.
std::string_view trim_blanks(std::string_view s);

}  // namespace nyx::text
