#include "sdk/node/event_protocol/agent_event_js.hpp"

#include <optional>
#include <string>

#include "sdk/node/json_to_js.hpp"

namespace nyx::node {

namespace {

void set_event_string(Napi::Object& out, const char* key, const std::optional<std::string>& v) {
  if (v) out.Set(key, Napi::String::New(out.Env(), *v));
}

template <class N>
void set_event_number(Napi::Object& out, const char* key, const std::optional<N>& v) {
  if (v) out.Set(key, Napi::Number::New(out.Env(), *v));
}

}  // namespace

Napi::Object write_agent_event(Napi::Env env, const AgentEventRecord& r) {
  auto out = Napi::Object::New(env);
  out.Set("version", Napi::Number::New(env, r.version));
  out.Set("type", Napi::String::New(env, r.type));
  out.Set("payload", json_to_js(env, r.payload));
  if (r.metadata) out.Set("metadata", json_to_js(env, *r.metadata));
  out.Set("payloadJson", Napi::String::New(env, r.payload_json));
  set_event_string(out, "metadataJson", r.metadata_json);
  set_event_string(out, "text", r.text);
  set_event_string(out, "toolName", r.tool_name);
  set_event_string(out, "toolId", r.tool_id);
  set_event_string(out, "toolOutput", r.tool_output);
  set_event_number(out, "exitCode", r.exit_code);
  set_event_number(out, "turn", r.turn);
  set_event_string(out, "prompt", r.prompt);
  set_event_string(out, "error", r.error);
  set_event_number(out, "totalTokens", r.total_tokens);
  set_event_string(out, "verificationSummaryJson", r.verification_summary_json);
  set_event_string(out, "verificationSummaryText", r.verification_summary_text);
  set_event_string(out, "data", r.data);
  set_event_string(out, "errorKindJson", r.error_kind_json);
  return out;
}

}  // namespace nyx::node
