#include "core/hooks/hook_event.hpp"

namespace nyx::hooks {
namespace {

HookEventType type_of(const PrePromptEvent&) { return HookEventType::PrePrompt; }
HookEventType type_of(const IntentDetectionEvent&) { return HookEventType::IntentDetection; }
HookEventType type_of(const GenerateStartEvent&) { return HookEventType::GenerateStart; }
HookEventType type_of(const GenerateEndEvent&) { return HookEventType::GenerateEnd; }
HookEventType type_of(const OnErrorEvent&) { return HookEventType::OnError; }
HookEventType type_of(const PreContextPerceptionEvent&) { return HookEventType::PreContextPerception; }
HookEventType type_of(const PreToolUseEvent&) { return HookEventType::PreToolUse; }
HookEventType type_of(const PostToolUseEvent&) { return HookEventType::PostToolUse; }
HookEventType type_of(const PrePlanningEvent&) { return HookEventType::PrePlanning; }
HookEventType type_of(const PostPlanningEvent&) { return HookEventType::PostPlanning; }
HookEventType type_of(const PostResponseEvent&) { return HookEventType::PostResponse; }

}  // namespace

HookEventType HookEvent::event_type() const {
  return std::visit([](const auto& p) { return type_of(p); }, payload);
}

std::string_view HookEvent::session_id() const {
  return std::visit([](const auto& p) -> std::string_view { return p.session_id; }, payload);
}

json::Value HookEvent::to_value() const {
  std::string payload_text;
  json::Writer w(payload_text);
  std::visit([&w](const auto& p) { p.to_json(w); }, payload);
  json::Value out = json::Value::object();
  out["event_type"] = std::string(hook_event_type_name(event_type()));
  out["payload"] = json::Value::parse(payload_text);
  return out;
}

}  // namespace nyx::hooks
