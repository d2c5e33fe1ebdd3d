/*
 * Turns a core event into the flat record that is later written out for JavaScript. The core's
 * projection does the real work; the code here moves its fields across one by one, narrows the two
 * 64-bit counts and translates a projection error into the exception type used towards the host.
 */
#include "sdk/node/event_protocol/agent_event_record.hpp"

#include <limits>
#include <string>
#include <utility>

#include "core/events/event_projection.hpp"
#include "core/events/event_protocol_error.hpp"
#include "sdk/node/js_failure.hpp"

namespace nyx::node {

namespace {

// Dropped rather than wrapped: a wrong turn number would mislead a host.
std::optional<std::uint32_t> event_record_u32(std::optional<std::uint64_t> n) {
  // 4294967295 is the last count kept; 4294967296 gives an empty optional, the same as a count
  // that was never there.
  if (!n || *n > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return static_cast<std::uint32_t>(*n);
}

events::AgentEventProjectionV1 event_record_projection(events::AgentEvent event) {
  // Only EventProtocolError is translated, with its message kept after the prefix; other
  // exceptions pass through unchanged.
  try {
    return events::AgentEventProjectionV1::try_from(std::move(event));
  } catch (const events::EventProtocolError& e) {
    throw JsException(std::string(kGenericFailure),
                      std::string("Failed to project agent event: ") + e.what());
  }
}

}  // namespace

AgentEventRecord agent_event_record(events::AgentEvent event) {
  // The projection is a local used for nothing else, so its strings and JSON values can be moved
  // out instead of copied.
  auto p = event_record_projection(std::move(event));
  AgentEventRecord out;
  out.version = p.version;
  out.type = std::move(p.type);
  out.payload = std::move(p.payload);
  out.metadata = std::move(p.metadata);
  out.payload_json = std::move(p.payload_json);
  out.metadata_json = std::move(p.metadata_json);
  out.text = std::move(p.text);
  out.tool_name = std::move(p.tool_name);
  out.tool_id = std::move(p.tool_id);
  out.tool_output = std::move(p.tool_output);
  out.exit_code = p.exit_code;
  out.turn = event_record_u32(p.turn);
  out.prompt = std::move(p.prompt);
  out.error = std::move(p.error);
  out.total_tokens = event_record_u32(p.total_tokens);
  out.verification_summary_json = std::move(p.verification_summary_json);
  out.verification_summary_text = std::move(p.verification_summary_text);
  out.data = std::move(p.data);
  out.error_kind_json = std::move(p.error_kind_json);
  return out;
}

}  // namespace nyx::node
