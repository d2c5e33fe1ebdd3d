#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/json/value.hpp"
#include "base/json/writer.hpp"
#include "core/events/agent_event.hpp"
#include "core/events/event_protocol_error.hpp"
#include "core/events/event_types_v1.hpp"

namespace nyx::events {

// An event as hosts receive it: the protocol's type name, the event's JSON
// object without "type" as payload, and for a recorded run event the run
// metadata. Output only; nothing reads one back.
struct EventEnvelopeV1 {
  std::uint16_t version = kEventEnvelopeV1Version;
  std::string type;
  json::Value payload;                  // always an object
  std::optional<json::Value> metadata;  // absent for a bare event

  // How the event is written as a JSON value; AgentEvent::to_value unless a
  // test forges another writer.
  using EventWriter = std::function<json::Value(const AgentEvent&)>;

  // The envelope of a bare event, without metadata. Throws EventProtocolError
  // in the order: the writer failed, the written value has the wrong shape,
  // its "type" differs from the protocol's name.
  static EventEnvelopeV1 try_from(const AgentEvent& event);
  static EventEnvelopeV1 try_from(const AgentEvent& event, const EventWriter& writer);

  // {"version", "type", "payload", then "metadata" only when present}.
  void to_json(json::Writer& w) const;

  friend bool operator==(const EventEnvelopeV1&, const EventEnvelopeV1&) = default;
};

}  // namespace nyx::events
