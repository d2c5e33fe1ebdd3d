#pragma once

#include <cstddef>
#include <span>

#include "core/llm/message.hpp"

namespace nyx::compaction {

// A start for the recent tail of the history that never separates a tool
// result from its call: moved back to the earliest message holding a call
// answered at `start`, or one past `start` when such a call is missing.
std::size_t safe_recent_start(std::span<const llm::Message> messages, std::size_t start);

}  // namespace nyx::compaction
