/*
 * Collects the tool calls of an answer by copying them out of its message's content blocks.
 */
#include "core/llm/response.hpp"

namespace nyx::llm {

std::vector<ToolCall> LlmResponse::tool_calls() const {
  std::vector<ToolCall> calls;
  for (const auto& block : message.content) {
    if (const auto* u = block.get_if<ContentBlock::ToolUse>())
      calls.push_back(ToolCall{u->id, u->name, u->input});
  }
  return calls;
}

}  // namespace nyx::llm
