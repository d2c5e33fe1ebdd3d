#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/agent/execution_state.hpp"
#include "core/llm/message.hpp"

namespace nyx::agent {

// What memory extraction after a run works from: copies taken from the run's
// state, so the extraction may run on in the background once the run ends.
struct MemoryExtractionSnapshot {
  std::vector<llm::Message> messages;
  std::vector<std::string> recent_tool_signatures;
  std::uint64_t tool_calls_count = 0;

  static MemoryExtractionSnapshot from_state(const ExecutionLoopState& state) {
    return MemoryExtractionSnapshot{state.messages, state.recent_tool_signatures(), state.tool_calls_count};
  }
};

}  // namespace nyx::agent
