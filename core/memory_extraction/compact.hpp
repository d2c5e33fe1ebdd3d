#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Cutting texts by characters (Unicode scalar values), never by bytes, so a
// cut never splits a character and limits read the same in any script.
namespace nyx::memory_extraction {

// What a cut text ends with: a line feed, "... (truncated)"; 16 characters.
inline constexpr std::string_view kTruncationMarker = "\n... (truncated)";

// The trimmed text; when it has more than `max_chars` characters, its first
// `max_chars` followed by kTruncationMarker.
std::string compact(std::string_view text, std::size_t max_chars);

}  // namespace nyx::memory_extraction
