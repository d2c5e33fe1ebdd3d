#pragma once

#include <string>
#include <string_view>

namespace nyx::debug {

// The text in double quotes with the escapes of the usual debug form of a
// string: \" \\ \n \r \t \0, and \u{hex} (lower case, no padding) for other
// control, format, separator (but ' '), private-use and unassigned characters
// and for combining marks (Grapheme_Extend). Everything else, non-ASCII
// included, is kept. A single quote is not escaped. Bytes that are not UTF-8
// count as U+FFFD, one per maximal invalid sequence.
std::string quote(std::string_view text);
void append_quoted(std::string& out, std::string_view text);

}  // namespace nyx::debug
