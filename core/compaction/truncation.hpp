#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Cutting long texts down for compaction. Both keep valid UTF-8, never split
// a character, and never give more bytes than their limit except where they
// give the text whole.
namespace nyx::compaction {

// Set where a transcript lost its middle (49 bytes).
inline constexpr std::string_view kElidedContextMarker =
    "\n\n[... older context elided for compaction ...]\n\n";
// Set where a summary lost its middle (39 bytes).
inline constexpr std::string_view kSummaryShortenedMarker = "\n\n[... compact summary shortened ...]\n\n";

// Head a third, the marker, tail two thirds. The text whole when it fits or
// when max_bytes < 50.
std::string truncate_middle(std::string_view text, std::size_t max_bytes);

// Within 4 * max_tokens bytes: head two fifths, the marker, tail three
// fifths; a plain cut below 40 bytes; the text whole when it fits or when
// max_tokens >= 2^62.
std::string truncate_summary_to_token_limit(std::string_view text, std::size_t max_tokens);

}  // namespace nyx::compaction
