/*
 * Finds where a history can be cut by tracing each tool result at the proposed start back to the
 * nearest earlier message that made its call. Results in later messages are not examined, and a
 * start of 0 or past the end is only clamped.
 */
#include "core/compaction/history_boundary.hpp"

#include <algorithm>
#include <string>

namespace nyx::compaction {

namespace {

bool has_tool_use(const llm::Message& message, const std::string& id) {
  return std::any_of(message.content.begin(), message.content.end(), [&](const llm::ContentBlock& b) {
    const auto* use = b.get_if<llm::ContentBlock::ToolUse>();
    return use && use->id == id;
  });
}

}  // namespace

std::size_t safe_recent_start(std::span<const llm::Message> messages, std::size_t start) {
  const std::size_t n = messages.size();
  if (start == 0 || start >= n) return std::min(n, start);
  std::size_t safe = start;
  for (const auto& block : messages[start].content) {
    const auto* result = block.get_if<llm::ContentBlock::ToolResult>();
    if (!result) continue;
    std::size_t j = start;
    while (j > 0 && !has_tool_use(messages[j - 1], result->tool_use_id)) --j;
    if (j == 0) return std::min(n, start + 1);  // an orphaned result is skipped
    // Here j is one past the message with the call. With calls at 2 and 4 for a start of 5, the
    // start becomes 2.
    safe = std::min(safe, j - 1);
  }
  return safe;
}

}  // namespace nyx::compaction
