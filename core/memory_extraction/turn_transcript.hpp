#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "core/llm/message.hpp"

namespace nyx::memory_extraction {

// The newest messages of a conversation that fit into `max_chars`
// characters, oldest first, as "role: text" lines joined by blank lines.
// Each message's text is cut to 1200 characters; messages without text
// (tool calls and results only) are left out and cost nothing; the line that
// crosses the budget is cut, marker included, and ends the walk.
std::string turn_transcript(const std::vector<llm::Message>& messages, std::size_t max_chars);

}  // namespace nyx::memory_extraction
