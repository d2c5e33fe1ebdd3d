#pragma once

#include <cstdint>
#include <string_view>

namespace nyx::hooks {

// The points of a session at which hooks fire, in their fixed order.
enum class HookEventType : std::uint8_t {
  PreToolUse,
  PostToolUse,
  GenerateStart,
  GenerateEnd,
  SessionStart,
  SessionEnd,
  SkillLoad,
  SkillUnload,
  PrePrompt,
  PostResponse,
  OnError,
  PreContextPerception,
  PostContextPerception,
  OnSuccess,
  PreMemoryRecall,
  PostMemoryRecall,
  PrePlanning,
  PostPlanning,
  PreReasoning,
  PostReasoning,
  OnRateLimit,
  OnConfirmation,
  IntentDetection,
};

// The wire name ("pre_tool_use", "on_error", ...), also the kind's display.
std::string_view hook_event_type_name(HookEventType type);

}  // namespace nyx::hooks
