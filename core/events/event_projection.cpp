/*
 * Turns an event envelope into the flat record hosts read. AgentEventProjectionV1::try_from wraps
 * an event in its envelope and hands it to from, which first writes the payload and metadata
 * texts, then moves the envelope into the record and last lets lift_by_kind copy chosen payload
 * members into typed fields. Payload lookups go through projection_member, so a missing or
 * ill-typed member ends as an absent field instead of an exception.
 */
#include "core/events/event_projection.hpp"

#include <algorithm>
#include <array>
#include <exception>
#include <limits>

#include "base/json/as_u64.hpp"
#include "base/json/writer.hpp"
#include "core/verification/summary.hpp"
#include "core/verification/summary_text.hpp"

namespace nyx::events {
namespace {

using Projection = AgentEventProjectionV1;

// The kinds a host reads through their lifted fields alone; every other kind
// also gets the payload text as `data`.
constexpr std::array<std::string_view, 11> kKindsWithoutData = {
    "agent_start",       "turn_start", "text_delta", "reasoning_delta", "tool_start",     "tool_input_delta",
    "tool_output_delta", "turn_end",   "agent_end",  "error",           "planning_start",
};

// Returns a pointer into object, not a copy, so it must not be used once object has changed or
// gone. A non-object and a missing key both give nullptr, while a key holding JSON null gives a
// pointer to that null, which callers must test for themselves.
const json::Value* projection_member(const json::Value& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto& members = object.get_ref<const json::Value::object_t&>();
  auto it = members.find(key);
  return it == members.end() ? nullptr : &it->second;
}

std::optional<std::int32_t> projection_exit_code(const json::Value& payload) {
  const json::Value* v = projection_member(payload, "exit_code");
  if (!v) return std::nullopt;
  // Each branch compares in the number's own 64-bit type before narrowing, so 2147483648 is
  // dropped rather than wrapped to a negative code. A float such as 3.0 matches neither branch.
  if (v->is_number_unsigned()) {
    const auto n = v->get<std::uint64_t>();
    if (n <= static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()))
      return static_cast<std::int32_t>(n);
  } else if (v->is_number_integer()) {
    const auto n = v->get<std::int64_t>();
    if (n >= std::numeric_limits<std::int32_t>::min() && n <= std::numeric_limits<std::int32_t>::max())
      return static_cast<std::int32_t>(n);
  }
  return std::nullopt;
}

std::optional<std::uint64_t> projection_total_tokens(const json::Value& payload) {
  const json::Value* usage = projection_member(payload, "usage");
  if (!usage) return std::nullopt;
  // usage may be null or an array; usize then finds no member and the total is absent.
  return Projection::usize(*usage, "total_tokens");
}

void lift_verification_summary(Projection& p) {
  const json::Value* v = projection_member(p.payload, "verification_summary");
  if (!v) return;
  // Written before the parse, so the JSON text is kept when from_json throws. A null member counts
  // as present and gives the text null.
  p.verification_summary_json = json::to_string(*v);
  try {
    p.verification_summary_text =
        verification::format_verification_summary(verification::VerificationSummary::from_json(*v));
  } catch (const std::exception&) {
    // An unreadable summary only goes without its text.
  }
}

// Reads p.type and p.payload, so both must be filled in first, and writes only other fields. Kinds
// share the host fields under different meanings: subagent_start puts task_id in tool_id, agent in
// tool_name and session_id in text. A type matching no branch leaves every lifted field absent.
void lift_by_kind(Projection& p) {
  const json::Value& in = p.payload;
  auto str = [&](std::string_view key) { return Projection::string(in, key); };
  const std::string_view type = p.type;
  if (type == "agent_start" || type == "planning_start") {
    p.prompt = str("prompt");
  } else if (type == "turn_start") {
    p.turn = Projection::usize(in, "turn");
  } else if (type == "text_delta" || type == "reasoning_delta") {
    p.text = str("text");
  } else if (type == "tool_start" || type == "tool_execution_start") {
    p.tool_id = str("id");
    p.tool_name = str("name");
  } else if (type == "tool_input_delta") {
    p.tool_id = str("id");
    p.text = str("delta");
  } else if (type == "tool_output_delta") {
    p.tool_id = str("id");
    p.tool_name = str("name");
    p.text = str("delta");
  } else if (type == "tool_end") {
    p.tool_id = str("id");
    p.tool_name = str("name");
    p.tool_output = str("output");
    p.exit_code = projection_exit_code(in);
    // A null error_kind counts as absent, unlike a null verification_summary.
    if (const json::Value* kind = projection_member(in, "error_kind"); kind && !kind->is_null())
      p.error_kind_json = json::to_string(*kind);
  } else if (type == "turn_end") {
    p.turn = Projection::usize(in, "turn");
    p.total_tokens = projection_total_tokens(in);
  } else if (type == "agent_end") {
    p.text = str("text");
    p.total_tokens = projection_total_tokens(in);
    lift_verification_summary(p);
  } else if (type == "error") {
    p.error = str("message");
  } else if (type == "confirmation_required" || type == "permission_denied") {
    p.tool_id = str("tool_id");
    p.tool_name = str("tool_name");
  } else if (type == "confirmation_received" || type == "confirmation_timeout") {
    p.tool_id = str("tool_id");
  } else if (type == "subagent_start") {
    p.tool_id = str("task_id");
    p.tool_name = str("agent");
    p.text = str("session_id");
    p.prompt = str("description");
  } else if (type == "subagent_progress") {
    p.tool_id = str("task_id");
    auto session = str("session_id");
    auto status = str("status");
    // Needs both parts: w1 and running give "w1: running", and with either one missing text stays
    // absent.
    if (session && status) p.text = *session + ": " + *status;
  } else if (type == "subagent_end") {
    p.tool_id = str("task_id");
    p.tool_name = str("agent");
    p.text = str("session_id");
    p.tool_output = str("output");
    // Success is given to hosts in exit code form, true as 0 and false as 1; a non-boolean leaves
    // the field absent.
    if (const json::Value* ok = projection_member(in, "success"); ok && ok->is_boolean())
      p.exit_code = ok->get<bool>() ? 0 : 1;
  }
}

}  // namespace

std::optional<std::string> AgentEventProjectionV1::string(const json::Value& object, std::string_view key) {
  const json::Value* v = projection_member(object, key);
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

std::optional<std::uint64_t> AgentEventProjectionV1::usize(const json::Value& object, std::string_view key) {
  const json::Value* v = projection_member(object, key);
  if (!v) return std::nullopt;
  return json::as_u64(*v);
}

AgentEventProjectionV1 AgentEventProjectionV1::from(EventEnvelopeV1 envelope) {
  Projection p;
  // The two texts and the kKindsWithoutData lookup read the envelope, so they must come before the
  // moves below take its contents.
  p.payload_json = json::to_string(envelope.payload);
  if (envelope.metadata) p.metadata_json = json::to_string(*envelope.metadata);
  const bool without_data =
      std::find(kKindsWithoutData.begin(), kKindsWithoutData.end(), envelope.type) != kKindsWithoutData.end();
  if (!without_data) p.data = p.payload_json;
  p.version = envelope.version;
  p.type = std::move(envelope.type);
  p.payload = std::move(envelope.payload);
  p.metadata = std::move(envelope.metadata);
  lift_by_kind(p);
  return p;
}

AgentEventProjectionV1 AgentEventProjectionV1::try_from(AgentEvent event) {
  return from(EventEnvelopeV1::try_from(event));
}

}  // namespace nyx::events
