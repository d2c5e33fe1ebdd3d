#pragma once

#include <optional>
#include <string>

#include "core/prompts/agent_style.hpp"

namespace nyx::prompts {

// The optional parts of a system prompt; all absent by default. A slot that is
// present is used even when its text is empty.
struct SystemPromptSlots {
  std::optional<std::string> role;            // the identity sentence that opens the prompt
  std::optional<std::string> guidelines;      // extra rules
  std::optional<std::string> response_style;  // in place of the built-in response format
  std::optional<std::string> extra;           // appended at the very end
  std::optional<AgentStyle> style;            // when present, every run uses this style

  friend bool operator==(const SystemPromptSlots&, const SystemPromptSlots&) = default;
};

}  // namespace nyx::prompts
