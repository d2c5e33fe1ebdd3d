#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json/value.hpp"
#include "core/events/agent_event.hpp"
#include "core/events/event_envelope.hpp"

namespace nyx::events {

// The flat record a host's event object is built from, field for field. It
// carries the envelope, the payload and metadata also as compact JSON texts,
// and lifts the values hosts need most out of the payload by kind.
struct AgentEventProjectionV1 {
  std::uint16_t version = kEventEnvelopeV1Version;
  std::string type;
  json::Value payload;
  std::optional<json::Value> metadata;
  std::string payload_json;                  // compact, keys in byte order
  std::optional<std::string> metadata_json;  // compact; absent with the metadata
  std::optional<std::string> text;
  std::optional<std::string> tool_name;
  std::optional<std::string> tool_id;
  std::optional<std::string> tool_output;
  std::optional<std::int32_t> exit_code;
  std::optional<std::uint64_t> turn;
  std::optional<std::string> prompt;
  std::optional<std::string> error;
  std::optional<std::uint64_t> total_tokens;
  std::optional<std::string> verification_summary_json;
  std::optional<std::string> verification_summary_text;
  std::optional<std::string> data;  // payload_json again, except for the streaming and lifecycle kinds
  std::optional<std::string> error_kind_json;

  // Never fails: a member missing or of another JSON type leaves its field absent.
  static AgentEventProjectionV1 from(EventEnvelopeV1 envelope);
  // The projection of the event's envelope; its EventProtocolError otherwise.
  static AgentEventProjectionV1 try_from(AgentEvent event);

  // A string member, copied; anything else is absent.
  static std::optional<std::string> string(const json::Value& object, std::string_view key);
  // A non-negative integer member that fits 64 bits; fractions, exponents,
  // negatives and other types are absent.
  static std::optional<std::uint64_t> usize(const json::Value& object, std::string_view key);

  friend bool operator==(const AgentEventProjectionV1&, const AgentEventProjectionV1&) = default;
};

}  // namespace nyx::events
