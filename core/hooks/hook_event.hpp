#pragma once

#include <string_view>
#include <variant>

#include "core/hooks/intent_detection_event.hpp"
#include "core/hooks/pre_context_perception_event.hpp"
#include "core/hooks/pre_prompt_event.hpp"

namespace nyx::hooks {

// A hook event: one kind with its payload record. The event owns its
// payload; copies are deep.
struct HookEvent {
  std::variant<PrePromptEvent, IntentDetectionEvent, PreContextPerceptionEvent> payload;

  // The kind's wire name: "pre_prompt", "intent_detection", ...
  std::string_view event_type() const;

  friend bool operator==(const HookEvent&, const HookEvent&) = default;
};

}  // namespace nyx::hooks
