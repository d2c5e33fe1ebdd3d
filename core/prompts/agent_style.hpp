#pragma once

#include <cstdint>
#include <string_view>
#include <utility>

namespace nyx::prompts {

// The working styles of a run, each with its own base system prompt.
enum class AgentStyle : std::uint8_t {
  GeneralPurpose,
  Plan,
  Verification,
  Explore,
  CodeReview,
};

// How sure local detection is of the style it picked.
enum class StyleConfidence : std::uint8_t { High, Medium, Low };

// "GeneralPurpose", "Plan", ...; "High", "Medium", "Low".
std::string_view style_debug_name(AgentStyle style);
std::string_view confidence_debug_name(StyleConfidence confidence);

// The three names the "agent_mode_changed" event carries for a style.
std::string_view style_mode_name(AgentStyle style);   // "general", "planning", ...
std::string_view style_agent_name(AgentStyle style);  // "general", "plan", ...
std::string_view style_description(AgentStyle style);

// The style's base system prompt, before slots and boundaries.
std::string_view style_base_text(AgentStyle style);

// Picks a style from the prompt by keywords: any CJK ideograph gives the
// general style at once; otherwise phrases (High) are tried before single
// words (Medium), each list in a fixed order, as plain substrings of the
// lower-cased prompt; no hit gives (GeneralPurpose, Low).
std::pair<AgentStyle, StyleConfidence> detect_with_confidence(std::string_view prompt);

}  // namespace nyx::prompts
