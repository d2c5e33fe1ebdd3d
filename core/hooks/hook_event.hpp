#pragma once

#include <string_view>
#include <variant>

#include "base/json/value.hpp"

#include "core/hooks/generate_events.hpp"
#include "core/hooks/hook_event_type.hpp"
#include "core/hooks/intent_detection_event.hpp"
#include "core/hooks/on_error_event.hpp"
#include "core/hooks/planning_events.hpp"
#include "core/hooks/post_response_event.hpp"
#include "core/hooks/post_tool_use_event.hpp"
#include "core/hooks/pre_context_perception_event.hpp"
#include "core/hooks/pre_prompt_event.hpp"
#include "core/hooks/pre_tool_use_event.hpp"

namespace nyx::hooks {

// One hook event: its kind, told by the payload record it holds. Kinds join
// the variant as the points that fire them are built.
struct HookEvent {
  std::variant<PrePromptEvent, IntentDetectionEvent, PreContextPerceptionEvent, GenerateStartEvent,
               GenerateEndEvent, OnErrorEvent, PreToolUseEvent, PostToolUseEvent, PrePlanningEvent,
               PostPlanningEvent, PostResponseEvent>
      payload;

  HookEventType event_type() const;
  // The payload's session id (empty when the run has none).
  std::string_view session_id() const;
  // {"event_type": wire name, "payload": the record}, keys in byte order at
  // every level.
  json::Value to_value() const;

  friend bool operator==(const HookEvent&, const HookEvent&) = default;
};

}  // namespace nyx::hooks
