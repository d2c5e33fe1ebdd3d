#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace nyx::events {

// Why an event could not be put into its host envelope.
class EventProtocolError : public nyx::Error {
 public:
  enum class Kind : std::uint8_t {
    SerializationFailed,  // the event writer failed
    InvalidShape,         // the written value is not an object with a string "type"
    TypeDrift,            // the writer's "type" differs from the protocol's name
  };

  // "failed to serialize agent event: {writer_error}"
  static EventProtocolError serialization_failed(std::string_view writer_error);
  // "serialized AgentEvent must be a JSON object with a string `type` field"
  static EventProtocolError invalid_shape();
  // "AgentEvent wire type drifted: canonical type is `{canonical}`, AgentEvent::to_value emitted
  // `{serialized}`"
  static EventProtocolError type_drift(std::string_view canonical, std::string serialized);

  Kind kind() const { return kind_; }
  // TypeDrift only: the protocol's name and the name the writer produced.
  const std::string& canonical() const { return canonical_; }
  const std::string& serialized() const { return serialized_; }

 private:
  EventProtocolError(Kind kind, std::string message) : nyx::Error(std::move(message)), kind_(kind) {}

  Kind kind_;
  std::string canonical_;
  std::string serialized_;
};

}  // namespace nyx::events
