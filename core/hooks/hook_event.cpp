#include "core/hooks/hook_event.hpp"

namespace nyx::hooks {

namespace {

struct HookEventTypeName {
  std::string_view operator()(const PrePromptEvent&) const { return "pre_prompt"; }
  std::string_view operator()(const IntentDetectionEvent&) const { return "intent_detection"; }
  std::string_view operator()(const PreContextPerceptionEvent&) const { return "pre_context_perception"; }
};

}  // namespace

std::string_view HookEvent::event_type() const { return std::visit(HookEventTypeName{}, payload); }

}  // namespace nyx::hooks
