#include "core/agent/agent_loop.hpp"

#include "base/log.hpp"

namespace nyx::agent {

prompts::AgentStyle AgentLoop::resolve_effective_style(std::string_view prompt) const {
  if (config.prompt_slots.style) return *config.prompt_slots.style;
  const auto [style, confidence] = prompts::detect_with_confidence(prompt);
  NYX_LOG(Debug, "nyx_code_core::agent::prompt_runtime", "Intent classified locally",
          {"intent.classification", prompts::style_debug_name(style)},
          {"intent.confidence", prompts::confidence_debug_name(confidence)}, {"intent.source", "local"});
  return style;
}

std::string AgentLoop::system_prompt_for_style(prompts::AgentStyle style) const {
  prompts::SystemPromptSlots slots = config.prompt_slots;
  slots.style = style;
  return slots.build_with_style(style);
}

}  // namespace nyx::agent
