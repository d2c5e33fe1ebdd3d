// Reads option objects as the session-opening methods do and reports what the
// core received, so the JavaScript tests see the reading and the conversion
// together.

#include <string>

#include "base/json/value.hpp"
#include "core/skills/skill_registry.hpp"
#include "sdk/node/options/agent_definition_js.hpp"
#include "sdk/node/options/external_task_result_js.hpp"
#include "sdk/node/options/pending_confirmation_js.hpp"
#include "sdk/node/options/queue_stats_js.hpp"
#include "sdk/node/options/session_options_js.hpp"
#include "sdk/node/options/worker_agent_spec_js.hpp"
#include "sdk/node/probe/probe_exports.hpp"
#include "sdk/node/probe/probe_groups.hpp"
#include "sdk/node/sync_call.hpp"

namespace nyx::node::probe {

namespace {

using json::Value;

// 64-bit counts as text: a JavaScript number would round the large ones.
template <class T>
Value options_probe_count(const std::optional<T>& v) {
  // 9007199254740993, for one, would come back as 9007199254740992 from a double. An absent count
  // gives a default Value, which keeps it apart from a count of "0".
  return v ? Value(std::to_string(*v)) : Value();
}

// For values that can travel as they are; absence is again a default Value.
template <class T>
Value options_probe_plain(const std::optional<T>& v) {
  return v ? Value(*v) : Value();
}

Value options_probe_queue(const queue::SessionQueueConfig& q) {
  Value handlers = Value::object();
  // Only lanes with a configured handler get a key, so an empty object means that none was set.
  for (const auto& [lane, h] : q.lane_handlers)
    handlers[std::string(queue::lane_name(lane))] = {{"mode", std::string(queue::handler_mode_name(h.mode))},
                                                     {"timeoutMs", h.timeout_ms}};
  return {{"control", q.control_max_concurrency},
          {"query", q.query_max_concurrency},
          {"execute", q.execute_max_concurrency},
          {"generate", q.generate_max_concurrency},
          {"enableDlq", q.enable_dlq},
          {"dlqMaxSize", options_probe_plain(q.dlq_max_size)},
          {"enableMetrics", q.enable_metrics},
          {"enableAlerts", q.enable_alerts},
          {"defaultTimeoutMs", options_probe_plain(q.default_timeout_ms)},
          {"laneHandlers", handlers}};
}

// Absence shows in two ways. Plain options and the queue keep their key and hold a default Value,
// while "permission", "confirmation" and "retention" have no key at all unless the option was set,
// so a test reads them as undefined.
Value options_probe_describe(const agent_api::SessionOptions& o) {
  Value out = Value::object();
  out["model"] = options_probe_plain(o.model);
  out["planningMode"] = std::string(prompts::planning_mode_name(o.planning_mode));
  out["maxToolRounds"] = options_probe_plain(o.max_tool_rounds);
  out["maxParseRetries"] = options_probe_plain(o.max_parse_retries);
  out["toolTimeoutMs"] = options_probe_count(o.tool_timeout_ms);
  out["maxExecutionTimeMs"] = options_probe_count(o.max_execution_time_ms);
  out["maxContextTokens"] = options_probe_plain(o.max_context_tokens);
  out["temperature"] = options_probe_plain(o.temperature);
  out["llmLogprobs"] = options_probe_plain(o.llm_logprobs);
  out["llmTopLogprobs"] = options_probe_plain(o.llm_top_logprobs);
  out["sessionId"] = options_probe_plain(o.session_id);
  out["queue"] = o.queue_config ? options_probe_queue(*o.queue_config) : Value();
  if (o.permission_policy) {
    const auto& p = *o.permission_policy;
    Value deny = Value::array();
    // Each deny rule is reported as its rule text, in list order; of the rule lists only this one
    // is shown.
    for (const auto& rule : p.deny) deny.push_back(rule.rule());
    out["permission"] = {{"deny", deny},
                         {"defaultDecision", std::string(permissions::decision_name(p.default_decision))},
                         {"enabled", p.enabled}};
  }
  if (o.confirmation_policy) {
    const auto& c = *o.confirmation_policy;
    Value lanes = Value::array();
    // Lanes go out by name, so the tests do not depend on the enum's numeric values.
    for (auto lane : c.yolo_lanes) lanes.push_back(std::string(queue::lane_name(lane)));
    out["confirmation"] = {{"enabled", c.enabled},
                           {"defaultTimeoutMs", c.default_timeout_ms},
                           {"timeoutAction", std::string(permissions::action_taken_text(c.timeout_action))},
                           {"yoloLanes", lanes}};
  }
  if (o.retention_limits) {
    const auto& r = *o.retention_limits;
    out["retention"] = {{"runs", options_probe_plain(r.max_runs_retained)},
                        {"events", options_probe_plain(r.max_events_per_run)},
                        {"bytes", options_probe_plain(r.max_event_bytes_per_run)},
                        {"traceEvents", options_probe_plain(r.max_trace_events)},
                        {"tasks", options_probe_plain(r.max_terminal_subagent_tasks)}};
  }
  Value agents = Value::array();
  // Only the names are reported here; convert_worker_agent_spec shows how a single spec converts.
  for (const auto& spec : o.worker_agents) agents.push_back(spec.name);
  out["workerAgents"] = agents;
  // Stays an empty array both without a registry and with an empty one, so a test can't tell those
  // two apart from this output.
  Value skills = Value::array();
  if (o.skill_registry) {
    for (const auto& name : o.skill_registry->list()) skills.push_back(name);
  }
  out["skills"] = skills;
  return out;
}

// Crosses over as JSON text that the host's own JSON.parse reads, so numbers in it become doubles.
// That is why options_probe_count writes its values as strings. Needs the JavaScript thread, since
// it calls into the env.
Napi::Value options_probe_to_js(Napi::Env env, const Value& v) {
  Napi::Function parse = env.Global().Get("JSON").As<Napi::Object>().Get("parse").As<Napi::Function>();
  return parse.Call({Napi::String::New(env, v.dump())});
}

// Two steps as one call: the reader turns the JavaScript object into a plain record, then the
// converter turns that into core options. An exception from either leaves here and is handled by
// the guard that export_guarded puts around the call.
Napi::Value convert_session_options(const Napi::CallbackInfo& info) {
  auto core = js_session_options_to_core(read_session_options(info[0]));
  return options_probe_to_js(info.Env(), options_probe_describe(core));
}

// The worker agent as the core keeps it, and the AgentDefinition the host
// would read back once the core has made it a definition.
Napi::Value convert_worker_agent_spec(const Napi::CallbackInfo& info) {
  auto spec = js_worker_agent_spec_to_core(read_worker_agent_spec(info[0]));
  Napi::Object out = Napi::Object::New(info.Env());
  out.Set("kind", std::string(subagent::kind_name(spec.kind)));
  // Null covers two cases, no model at all and a model without a provider. The test in front of
  // the dereference keeps both from reading an empty optional.
  out.Set("provider", spec.model && spec.model->provider
                          ? Napi::Value(Napi::String::New(info.Env(), *spec.model->provider))
                          : info.Env().Null());
  // Consumes the spec, so kind and provider have to be read before this point.
  out.Set("definition", write_agent_definition(info.Env(), core_agent_definition_to_js(
                                                               std::move(spec).into_agent_definition())));
  return out;
}

// Shows the record as read, with no conversion to a core type in between; a missing error gives a
// default Value rather than an empty string.
Napi::Value read_external_task_result_probe(const Napi::CallbackInfo& info) {
  auto result = read_external_task_result(info[0]);
  return options_probe_to_js(
      info.Env(),
      {{"success", result.success}, {"result", result.result}, {"error", options_probe_plain(result.error)}});
}

// Takes no input: both objects are built from constants, so the tests can compare the written
// fields with known values.
Napi::Value write_governance_objects_probe(const Napi::CallbackInfo& info) {
  Napi::Object out = Napi::Object::New(info.Env());
  out.Set("queueStats", write_queue_stats(info.Env(), {3, 1, 2}));
  // The arguments hold a string and a number, so a writer that turned nested values into text
  // would show.
  out.Set(
      "pendingConfirmation",
      write_pending_confirmation(info.Env(), {"call-1", "bash", Value{{"command", "ls"}, {"n", 4}}, 1500}));
  return out;
}

}  // namespace

void register_options_probe(Napi::Env env, Napi::Object exports) {
  // Captures by reference, which is fine because it is used only during this registration; the
  // exported function keeps its own copy of the callback.
  auto fn = [&](const char* name, Napi::Function::Callback cb) { export_guarded(env, exports, name, cb); };
  fn("convertSessionOptions", convert_session_options);
  fn("convertWorkerAgentSpec", convert_worker_agent_spec);
  fn("readExternalTaskResult", read_external_task_result_probe);
  fn("governanceObjects", write_governance_objects_probe);
}

}  // namespace nyx::node::probe
