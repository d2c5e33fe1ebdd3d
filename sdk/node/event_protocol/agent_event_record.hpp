#pragma once

// A core event as JavaScript sees it: the host projection of the event, with
// the counts narrowed to what a JavaScript number carries as unsigned 32 bits.

#include <cstdint>
#include <optional>
#include <string>

#include "base/json/value.hpp"
#include "core/events/agent_event.hpp"

namespace nyx::node {

struct AgentEventRecord {
  std::uint16_t version = 1;
  std::string type;
  json::Value payload;
  std::optional<json::Value> metadata;
  std::string payload_json;                  // json::to_string(payload)
  std::optional<std::string> metadata_json;  // of the metadata, present with it
  std::optional<std::string> text;
  std::optional<std::string> tool_name;
  std::optional<std::string> tool_id;
  std::optional<std::string> tool_output;
  std::optional<std::int32_t> exit_code;
  std::optional<std::uint32_t> turn;  // absent from 2^32 on; the payload keeps the number
  std::optional<std::string> prompt;
  std::optional<std::string> error;
  std::optional<std::uint32_t> total_tokens;  // absent from 2^32 on, as the turn
  std::optional<std::string> verification_summary_json;
  std::optional<std::string> verification_summary_text;
  std::optional<std::string> data;
  std::optional<std::string> error_kind_json;

  friend bool operator==(const AgentEventRecord&, const AgentEventRecord&) = default;
};

// Throws JsException "Failed to project agent event: {}" ("GenericFailure")
// when the core cannot put the event into its envelope.
AgentEventRecord agent_event_record(events::AgentEvent event);

}  // namespace nyx::node
