#include "core/hooks/hook_event.hpp"

namespace nyx::hooks {
namespace {

HookEventType type_of(const PrePromptEvent&) { return HookEventType::PrePrompt; }
HookEventType type_of(const IntentDetectionEvent&) { return HookEventType::IntentDetection; }
HookEventType type_of(const GenerateStartEvent&) { return HookEventType::GenerateStart; }
HookEventType type_of(const GenerateEndEvent&) { return HookEventType::GenerateEnd; }
HookEventType type_of(const OnErrorEvent&) { return HookEventType::OnError; }
HookEventType type_of(const PreContextPerceptionEvent&) { return HookEventType::PreContextPerception; }

}  // namespace

HookEventType HookEvent::event_type() const {
  return std::visit([](const auto& p) { return type_of(p); }, payload);
}

std::string_view HookEvent::session_id() const {
  return std::visit([](const auto& p) -> std::string_view { return p.session_id; }, payload);
}

}  // namespace nyx::hooks
