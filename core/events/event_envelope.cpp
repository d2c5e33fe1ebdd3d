/*
 * Turns an event into the envelope that hosts receive and writes that envelope as JSON. The
 * shorter try_from supplies AgentEvent::to_value as the writer; the other lifts "type" out of the
 * written object, checks it against the protocol's name and keeps the remaining members as
 * payload.
 */
#include "core/events/event_envelope.hpp"

#include <exception>

namespace nyx::events {

EventEnvelopeV1 EventEnvelopeV1::try_from(const AgentEvent& event) {
  return try_from(event, [](const AgentEvent& e) { return e.to_value(); });
}

EventEnvelopeV1 EventEnvelopeV1::try_from(const AgentEvent& event, const EventWriter& writer) {
  const std::string_view canonical = canonical_event_type(event);
  json::Value written;
  try {
    written = writer(event);
  } catch (const std::exception& e) {
    // Only exceptions derived from std::exception are converted; anything else a writer throws
    // passes through unchanged.
    throw EventProtocolError::serialization_failed(e.what());
  }
  if (!written.is_object()) throw EventProtocolError::invalid_shape();
  auto& members = written.get_ref<json::Value::object_t&>();
  auto tag = members.find("type");
  if (tag == members.end()) throw EventProtocolError::invalid_shape();
  // Moved out before the erase, which destroys the member that tag points to.
  json::Value type = std::move(tag->second);
  members.erase(tag);
  if (!type.is_string()) throw EventProtocolError::invalid_shape();
  auto& serialized = type.get_ref<std::string&>();
  if (serialized != canonical) throw EventProtocolError::type_drift(canonical, std::move(serialized));
  return EventEnvelopeV1{kEventEnvelopeV1Version, std::string(canonical), std::move(written), std::nullopt};
}

void EventEnvelopeV1::to_json(json::Writer& w) const {
  w.begin_object().field("version", version).field("type", type).field("payload", payload);
  if (metadata) w.field("metadata", *metadata);
  w.end_object();
}

}  // namespace nyx::events
