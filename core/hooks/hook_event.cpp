/*
 * Derives an event's kind, session and JSON form from the variant alone. event_type() casts the
 * variant index, so the compile-time checks compare its size and slot 20 with the enum. to_value()
 * joins the wire name to the record's own JSON.
 */
#include "core/hooks/hook_event.hpp"

#include <type_traits>

namespace nyx::hooks {

static_assert(std::variant_size_v<decltype(HookEvent::payload)> ==
              static_cast<std::size_t>(HookEventType::IntentDetection) + 1);
static_assert(std::is_same_v<std::variant_alternative_t<static_cast<std::size_t>(HookEventType::OnRateLimit),
                                                        decltype(HookEvent::payload)>,
                             OnRateLimitEvent>);

HookEventType HookEvent::event_type() const { return static_cast<HookEventType>(payload.index()); }

std::string_view HookEvent::session_id() const {
  return std::visit(
      [](const auto& p) -> std::string_view {
        if constexpr (requires { p.session_id; }) {
          return p.session_id;
        } else {
          return {};
        }
      },
      payload);
}

json::Value HookEvent::to_value() const {
  std::string payload_text;
  // The record writes fields in its own order; parsing that text into a Value is what lets the
  // keys come out sorted.
  json::Writer w(payload_text);
  std::visit([&w](const auto& p) { p.to_json(w); }, payload);
  json::Value out = json::Value::object();
  out["event_type"] = std::string(hook_event_type_name(event_type()));
  out["payload"] = json::Value::parse(payload_text);
  return out;
}

}  // namespace nyx::hooks
