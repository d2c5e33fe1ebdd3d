/*
 * Holds the loop's small synchronous helpers: choosing a style, building the system prompt for it,
 * classifying the prompt's context intent and finding the base tool context. They are const and
 * return values, so a caller can change what it gets without touching the loop.
 */
#include "core/agent/agent_loop.hpp"

#include "base/log.hpp"
#include "core/agent/context_perception.hpp"
#include "core/tools/tool_context.hpp"
#include "core/tools/tool_executor.hpp"

namespace nyx::agent {

prompts::AgentStyle AgentLoop::resolve_effective_style(std::string_view prompt) const {
  // Returning here skips both detection and its log event.
  if (config.prompt_slots.style) return *config.prompt_slots.style;
  const auto [style, confidence] = prompts::detect_with_confidence(prompt);
  NYX_LOG(Debug, "nyx_code_core::agent::prompt_runtime", "Intent classified locally",
          {"intent.classification", prompts::style_debug_name(style)},
          {"intent.confidence", prompts::confidence_debug_name(confidence)}, {"intent.source", "local"});
  return style;
}

std::string AgentLoop::system_prompt_for_style(prompts::AgentStyle style) const {
  // Works on a copy, since the configuration must keep its own style.
  prompts::SystemPromptSlots slots = config.prompt_slots;
  slots.style = style;
  return slots.build_with_style(style);
}

std::optional<hooks::PreContextPerceptionEvent> AgentLoop::detect_context_perception_intent(
    std::string_view prompt, std::string_view session_id, std::string_view working_directory) const {
  return detect_local_context_perception_intent(prompt, session_id, working_directory);
}

tools::ToolContext AgentLoop::base_tool_context() const {
  // The loop's own context takes precedence over the registry's.
  if (tool_context) return *tool_context;
  if (tool_executor) return tool_executor->registry()->context();
  return tools::ToolContext{};
}

}  // namespace nyx::agent
