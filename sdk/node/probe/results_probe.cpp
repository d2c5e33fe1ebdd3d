// Builds core results, events and messages from JSON text and hands them to
// the writers (and JavaScript values to the readers), so the tests see the
// objects exactly as the session's methods will give and take them.

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "base/json/parser.hpp"
#include "base/json/writer.hpp"
#include "core/agent/agent_result.hpp"
#include "core/events/agent_event.hpp"
#include "sdk/node/arguments.hpp"
#include "sdk/node/event_protocol/agent_event_js.hpp"
#include "sdk/node/event_protocol/agent_result_js.hpp"
#include "sdk/node/event_protocol/message_object_js.hpp"
#include "sdk/node/event_protocol/verification_command_js.hpp"
#include "sdk/node/json_text_reader.hpp"
#include "sdk/node/json_to_js.hpp"
#include "sdk/node/probe/probe_exports.hpp"
#include "sdk/node/probe/probe_groups.hpp"
#include "sdk/node/sync_call.hpp"

namespace nyx::node::probe {

namespace {

json::Value results_probe_json(const Napi::Value& v) { return json::parse(read_string(v)); }

Napi::Value results_probe_text(Napi::Env env, const json::Value& v) {
  return Napi::String::New(env, json::to_string(v));
}

// {"text", "tool_calls_count", "usage", "verification_reports"}, each optional.
Napi::Value results_sample_agent_result(const Napi::CallbackInfo& info) {
  const json::Value in = results_probe_json(info[0]);
  agent::AgentResult result;
  result.text = in.value("text", "");
  result.tool_calls_count = in.value("tool_calls_count", std::uint64_t{0});
  if (in.contains("usage")) result.usage = llm::TokenUsage::from_json(in.at("usage"));
  for (const auto& report : in.value("verification_reports", json::Value::array()))
    result.verification_reports.push_back(verification::VerificationReport::from_json(report));
  return write_agent_result(info.Env(), agent_result_record(std::move(result)));
}

Napi::Value results_sample_event(const Napi::CallbackInfo& info) {
  auto event = events::AgentEvent::from_text(read_string(info[0]));
  return write_agent_event(info.Env(), agent_event_record(std::move(event)));
}

// The event both ways: [values read from their texts, member by member].
Napi::Value results_sample_event_ways(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  const auto record = agent_event_record(events::AgentEvent::from_text(read_string(info[0])));
  auto out = Napi::Array::New(env, 2);
  out.Set(0u, write_agent_event(env, record, EventValues::FromText));
  out.Set(1u, write_agent_event(env, record, EventValues::MemberByMember));
  return out;
}

// The core message's JSON text.
Napi::Value results_read_message(const Napi::CallbackInfo& info) {
  return results_probe_text(info.Env(), read_message_object(info[0]).to_value());
}

Napi::Value results_read_history(const Napi::CallbackInfo& info) {
  json::Value out = json::Value::array();
  for (const auto& message : read_history(info[0])) out.push_back(message.to_value());
  return results_probe_text(info.Env(), out);
}

// A core message given as its JSON text.
Napi::Value results_write_message(const Napi::CallbackInfo& info) {
  return write_message_object(info.Env(), llm::Message::from_json(results_probe_json(info[0])));
}

Napi::Value results_round_trip_message(const Napi::CallbackInfo& info) {
  return write_message_object(info.Env(), read_message_object(info[0]));
}

json::Value results_command_value(const JsVerificationCommand& c) {
  json::Value out = {{"id", c.id}, {"kind", c.kind}, {"description", c.description}, {"command", c.command}};
  if (c.required) out["required"] = *c.required;
  if (c.timeout_ms) out["timeoutMs"] = *c.timeout_ms;
  return out;
}

Napi::Value results_read_command(const Napi::CallbackInfo& info) {
  return results_probe_text(info.Env(), results_command_value(read_verification_command(info[0])));
}

Napi::Value results_read_commands(const Napi::CallbackInfo& info) {
  json::Value out = json::Value::array();
  for (const auto& c : read_verification_commands(info[0])) out.push_back(results_command_value(c));
  return results_probe_text(info.Env(), out);
}

Napi::Value results_json_text_to_js(const Napi::CallbackInfo& info) {
  return json_to_js(info.Env(), results_probe_json(info[0]));
}

// Arrays nested `depth` deep around 1, built in memory: past what text parses to.
json::Value nested_arrays(std::uint32_t depth) {
  json::Value v = 1;
  for (; depth > 0; --depth) v = json::Value::array({std::move(v)});
  return v;
}

Napi::Value results_nested_json_to_js(const Napi::CallbackInfo& info) {
  return json_to_js(info.Env(), nested_arrays(read_u32(info[0])));
}

// [read from the value's text where it is exact, converted member by member,
// whether the text is exact], for a value given as text or, for what text
// cannot hold, built here: "non_finite", "invalid_utf8", or arrays nested
// `depth` deep ("nested").
Napi::Value results_json_both_ways(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  json::Value v;
  const std::string given = read_string(info[0]);
  if (given == "non_finite") {
    v = {{"a", std::nan("")}, {"b", json::Value::array({1.5, HUGE_VAL, -HUGE_VAL})}};
  } else if (given == "invalid_utf8") {
    v = {{"s", "ok \xff\xc3 \xed\xa0\x80 end"}, {"k\xe2\x82", 1}};
  } else if (given == "nested") {
    v = nested_arrays(read_u32(info[1]));
  } else {
    v = json::parse(given);
  }
  const bool exact = json_text_is_exact(v);
  auto out = Napi::Array::New(env, 3);
  out.Set(0u, json_text_to_js(env, v, Napi::String::New(env, json::to_string(v))));
  out.Set(1u, json_to_js(env, v));
  out.Set(2u, Napi::Boolean::New(env, exact));
  return out;
}

Napi::Value results_engine_json_reader_found(const Napi::CallbackInfo& info) {
  return Napi::Boolean::New(info.Env(), has_engine_json_reader(info.Env()));
}

}  // namespace

void register_results_probe(Napi::Env env, Napi::Object exports) {
  auto fn = [&](const char* name, Napi::Function::Callback cb) { export_guarded(env, exports, name, cb); };
  fn("sampleAgentResult", results_sample_agent_result);
  fn("sampleEvent", results_sample_event);
  fn("sampleEventWays", results_sample_event_ways);
  fn("readMessage", results_read_message);
  fn("readHistory", results_read_history);
  fn("writeMessage", results_write_message);
  fn("roundTripMessage", results_round_trip_message);
  fn("readVerificationCommand", results_read_command);
  fn("readVerificationCommands", results_read_commands);
  fn("jsonToJs", results_json_text_to_js);
  fn("nestedJsonToJs", results_nested_json_to_js);
  fn("jsonBothWays", results_json_both_ways);
  fn("engineJsonReaderFound", results_engine_json_reader_found);
}

}  // namespace nyx::node::probe
