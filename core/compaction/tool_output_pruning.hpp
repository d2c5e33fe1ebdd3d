#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/llm/message.hpp"

namespace nyx::compaction {

// Put in place of a tool output that was pruned whole (60 bytes).
inline constexpr std::string_view kPrunedOutputText =
    "[output pruned \u2014 re-read file or re-run command if needed]";
// Set inside a shortened tool output (60 bytes), and alone when too little is kept (58).
inline constexpr std::string_view kCompactedOutputMarker =
    "\n[... output compacted \u2014 re-read or re-run if needed ...]\n";
inline constexpr std::string_view kCompactedOutputText =
    "[... output compacted \u2014 re-read or re-run if needed ...]";

// Keeps the newest tool outputs whole up to a protected share of
// min(max(target_tokens / 4, 1), 40000) tokens (an output counts ceil(bytes
// / 4)), cuts the one that straddles it to the rest of the share, and replaces
// every older one. Gives nothing when all outputs fit in the share.
std::optional<std::vector<llm::Message>> prune_tool_outputs(std::span<const llm::Message> messages,
                                                            std::size_t target_tokens);

}  // namespace nyx::compaction
