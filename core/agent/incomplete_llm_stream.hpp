#pragma once

#include "base/error.hpp"

namespace nyx::agent {

// A streamed answer whose channel closed before the final response: the turn
// restarts the same turn for it (recognised by type under any context).
class IncompleteLlmStream : public nyx::Error {
 public:
  IncompleteLlmStream() : nyx::Error("LLM response stream ended before the final response") {}
};

}  // namespace nyx::agent
