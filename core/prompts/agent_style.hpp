#pragma once

#include <cstdint>

namespace nyx::prompts {

// The working styles of a run, each with its own base system prompt.
enum class AgentStyle : std::uint8_t {
  GeneralPurpose,
  Plan,
  Verification,
  Explore,
  CodeReview,
};

}  // namespace nyx::prompts
