#pragma once

#include <cstdint>
#include <vector>

#include "core/llm/response.hpp"
#include "core/llm/tool.hpp"

namespace nyx::agent {

// What a model turn gives the loop: the answer as the client returned it, the
// tool calls it asks for, and the turn's number.
struct LlmTurnOutcome {
  llm::LlmResponse response;
  std::vector<llm::ToolCall> tool_calls;
  std::uint64_t turn = 0;
};

}  // namespace nyx::agent
