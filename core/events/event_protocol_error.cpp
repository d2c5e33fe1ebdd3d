/*
 * Builds the three kinds of EventProtocolError, each with its fixed message; only type_drift also
 * fills in the two names, so that callers can read them without parsing the text.
 */
#include "core/events/event_protocol_error.hpp"

#include <fmt/format.h>

namespace nyx::events {

EventProtocolError EventProtocolError::serialization_failed(std::string_view writer_error) {
  return {Kind::SerializationFailed, fmt::format("failed to serialize agent event: {}", writer_error)};
}

EventProtocolError EventProtocolError::invalid_shape() {
  return {Kind::InvalidShape, "serialized AgentEvent must be a JSON object with a string `type` field"};
}

EventProtocolError EventProtocolError::type_drift(std::string_view canonical, std::string serialized) {
  EventProtocolError e(Kind::TypeDrift, fmt::format("AgentEvent wire type drifted: canonical type is `{}`, "
                                                    "AgentEvent::to_value emitted `{}`",
                                                    canonical, serialized));
  e.canonical_ = canonical;
  // Moved only now, because the message above is formatted from the same string.
  e.serialized_ = std::move(serialized);
  return e;
}

}  // namespace nyx::events
