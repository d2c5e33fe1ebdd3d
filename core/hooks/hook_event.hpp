#pragma once

#include <string_view>
#include <variant>

#include "base/json/value.hpp"

#include "core/hooks/generate_events.hpp"
#include "core/hooks/hook_event_type.hpp"
#include "core/hooks/intent_detection_event.hpp"
#include "core/hooks/on_confirmation_event.hpp"
#include "core/hooks/on_error_event.hpp"
#include "core/hooks/on_rate_limit_event.hpp"
#include "core/hooks/on_success_event.hpp"
#include "core/hooks/planning_events.hpp"
#include "core/hooks/post_context_perception_event.hpp"
#include "core/hooks/post_memory_recall_event.hpp"
#include "core/hooks/post_reasoning_event.hpp"
#include "core/hooks/post_response_event.hpp"
#include "core/hooks/post_tool_use_event.hpp"
#include "core/hooks/pre_context_perception_event.hpp"
#include "core/hooks/pre_memory_recall_event.hpp"
#include "core/hooks/pre_prompt_event.hpp"
#include "core/hooks/pre_reasoning_event.hpp"
#include "core/hooks/pre_tool_use_event.hpp"
#include "core/hooks/session_end_event.hpp"
#include "core/hooks/session_start_event.hpp"
#include "core/hooks/skill_load_event.hpp"
#include "core/hooks/skill_unload_event.hpp"

namespace nyx::hooks {

// One hook event: its kind, told by the payload record it holds. The
// alternatives are in the order of HookEventType, so the index is the kind.
struct HookEvent {
  std::variant<PreToolUseEvent, PostToolUseEvent, GenerateStartEvent, GenerateEndEvent, SessionStartEvent,
               SessionEndEvent, SkillLoadEvent, SkillUnloadEvent, PrePromptEvent, PostResponseEvent,
               OnErrorEvent, PreContextPerceptionEvent, PostContextPerceptionEvent, OnSuccessEvent,
               PreMemoryRecallEvent, PostMemoryRecallEvent, PrePlanningEvent, PostPlanningEvent,
               PreReasoningEvent, PostReasoningEvent, OnRateLimitEvent, OnConfirmationEvent,
               IntentDetectionEvent>
      payload;

  HookEventType event_type() const;
  // The payload's session id (empty when the run has none); skill events
  // belong to no session and give the empty text.
  std::string_view session_id() const;
  // {"event_type": wire name, "payload": the record}, keys in byte order at
  // every level.
  json::Value to_value() const;

  friend bool operator==(const HookEvent&, const HookEvent&) = default;
};

}  // namespace nyx::hooks
