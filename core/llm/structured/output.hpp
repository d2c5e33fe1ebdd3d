#pragma once

#include <cstdint>
#include <string>

#include "base/json/value.hpp"
#include "core/llm/structured/mode.hpp"
#include "core/llm/usage.hpp"

namespace nyx::llm::structured {

// A successful generation.
struct StructuredOutput {
  json::Value value;     // validated and unwrapped from the envelope
  std::string raw_text;  // the candidate text the value was found in
  // Summed over the first call and every repair call; cache counts absent.
  TokenUsage usage;
  StructuredMode mode_used = StructuredMode::Prompt;  // the effective mode
  std::uint8_t repair_rounds = 0;
};

}  // namespace nyx::llm::structured
