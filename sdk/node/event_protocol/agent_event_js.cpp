/*
 * Builds the JavaScript object for one event record. Required fields are written straight away and
 * optional ones go through helpers that skip an empty optional. The payload and metadata appear
 * twice, as values and as JSON text, and each text is turned into a JavaScript string once and
 * then shared between its uses.
 */
#include "sdk/node/event_protocol/agent_event_js.hpp"

#include <optional>
#include <string>

#include "sdk/node/json_text_reader.hpp"
#include "sdk/node/json_to_js.hpp"
#include "sdk/node/object_builder.hpp"

namespace nyx::node {

namespace {

// An empty optional adds no key at all, so the host reads undefined rather than null; an empty
// string that is present is still added.
void add_event_string(ObjectBuilder& out, Napi::Env env, const char* key,
                      const std::optional<std::string>& v) {
  if (v) out.add(key, Napi::String::New(env, *v));
}

// Presence decides, not the value: an exit code of 0 is added like any other number.
template <class N>
void add_event_number(ObjectBuilder& out, Napi::Env env, const char* key, const std::optional<N>& v) {
  if (v) out.add(key, Napi::Number::New(env, *v));
}

// `text` is the value's own compact text.
Napi::Value event_value(Napi::Env env, const json::Value& value, Napi::String text, EventValues values) {
  return values == EventValues::FromText ? json_text_to_js(env, value, text) : json_to_js(env, value);
}

}  // namespace

Napi::Object write_agent_event(Napi::Env env, const AgentEventRecord& r, EventValues values) {
  ObjectBuilder out(env);
  out.add("version", Napi::Number::New(env, r.version));
  out.add("type", Napi::String::New(env, r.type));
  // Made before the payload because one string serves three places: the text event_value may
  // parse, the payloadJson key and often the data key.
  const Napi::String payload_json = Napi::String::New(env, r.payload_json);
  out.add("payload", event_value(env, r.payload, payload_json, values));
  std::optional<Napi::String> metadata_json;
  if (r.metadata_json) metadata_json = Napi::String::New(env, *r.metadata_json);
  if (r.metadata) {
    // Reading from text needs the text, so metadata that comes without one is converted member by
    // member whatever `values` says.
    out.add("metadata", metadata_json ? event_value(env, *r.metadata, *metadata_json, values)
                                      : json_to_js(env, *r.metadata));
  }
  out.add("payloadJson", payload_json);
  if (metadata_json) out.add("metadataJson", *metadata_json);
  add_event_string(out, env, "text", r.text);
  add_event_string(out, env, "toolName", r.tool_name);
  add_event_string(out, env, "toolId", r.tool_id);
  add_event_string(out, env, "toolOutput", r.tool_output);
  add_event_number(out, env, "exitCode", r.exit_code);
  add_event_number(out, env, "turn", r.turn);
  add_event_string(out, env, "prompt", r.prompt);
  add_event_string(out, env, "error", r.error);
  add_event_number(out, env, "totalTokens", r.total_tokens);
  add_event_string(out, env, "verificationSummaryJson", r.verification_summary_json);
  add_event_string(out, env, "verificationSummaryText", r.verification_summary_text);
  // Most kinds carry the payload's text again: the same string.
  if (r.data && *r.data == r.payload_json) {
    out.add("data", payload_json);
  } else {
    add_event_string(out, env, "data", r.data);
  }
  add_event_string(out, env, "errorKindJson", r.error_kind_json);
  return out.build();
}

}  // namespace nyx::node
