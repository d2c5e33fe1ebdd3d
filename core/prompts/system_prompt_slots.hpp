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

  // The base system prompt of `style` with the slots applied, in this order:
  // the style's text (the role put in), the boundaries, "## Response Format",
  // "## Guidelines", the extra text; parts joined by a blank line. The slots'
  // own `style` is not looked at.
  std::string build_with_style(AgentStyle style) const;
  // build_with_style of the slots' style, the general one when it is absent.
  std::string build() const;

  friend bool operator==(const SystemPromptSlots&, const SystemPromptSlots&) = default;
};

}  // namespace nyx::prompts
