/*
 * Exposes the core agent to JavaScript as a class. A method unwraps the shared handle from `this`
 * and reads its arguments on the JavaScript thread; unless it can answer at once, it passes
 * promise_call a coroutine and a function that turns the result into a JavaScript value. The
 * coroutines take the handle by value, so a call under way keeps the agent alive.
 * register_agent_class joins these methods with the session-opening and serve ones and defines the
 * class on the module's exports.
 */
#include "sdk/node/agent/agent_js.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

#include "base/numeric/saturating.hpp"
#include "core/mcp/manager.hpp"
#include "sdk/node/arguments.hpp"
#include "sdk/node/module_environment.hpp"
#include "sdk/node/native_method.hpp"
#include "sdk/node/promise_bridge.hpp"
#include "sdk/node/serve/serve_handle_js.hpp"

namespace nyx::node {

namespace {

Napi::Value agent_undefined(Napi::Env env) { return env.Undefined(); }

Napi::Value agent_strings(Napi::Env env, std::vector<std::string> names) {
  auto out = Napi::Array::New(env, names.size());
  for (std::uint32_t i = 0; i < names.size(); ++i) out.Set(i, Napi::String::New(env, names[i]));
  return out;
}

async::Runtime* agent_runtime(const Napi::CallbackInfo& info) {
  return module_environment(info.Env()).runtime;
}

// The argument is read before promise_call, so a value that is not a string throws here instead of
// rejecting a promise. Being static, it has no `this` to hold, unlike the methods below.
Napi::Value agent_create(const Napi::CallbackInfo& info) {
  std::string source = read_string(info[0]);
  return promise_call<AgentRecord>(info.Env(), agent_runtime(info),
                                   spawned(agent_api::Agent::create(std::move(source))),
                                   [](Napi::Env env, AgentRecord agent) -> Napi::Value {
                                     // Must come before the next line, which moves the handle into
                                     // the JavaScript object and leaves `agent` empty.
                                     module_environment(env).work->add_agent(agent);
                                     return kAgentClass.make(env, std::move(agent));
                                   });
}

// The handle is a value parameter, so it lives in the coroutine frame; a reference would dangle
// once agent_close had returned.
async::Awaitable<void> agent_close_body(AgentRecord agent) { co_await agent->close_agent(); }

Napi::Value agent_close(const Napi::CallbackInfo& info) {
  AgentRecord agent = kAgentClass.unwrap_this(info);
  // Passing info.This() keeps the JavaScript object referenced until the promise settles.
  return promise_call<void>(info.Env(), agent_runtime(info), agent_close_body(std::move(agent)),
                            agent_undefined, info.This());
}

Napi::Value agent_is_closed(const Napi::CallbackInfo& info) {
  return Napi::Boolean::New(info.Env(), kAgentClass.unwrap_this(info)->is_closed());
}

// The core call is synchronous; the coroutine only gives it the shape promise_call takes.
async::Awaitable<std::vector<std::string>> agent_list_sessions_body(AgentRecord agent) {
  co_return agent->list_sessions();
}

Napi::Value agent_list_sessions(const Napi::CallbackInfo& info) {
  AgentRecord agent = kAgentClass.unwrap_this(info);
  return promise_call<std::vector<std::string>>(info.Env(), agent_runtime(info),
                                                agent_list_sessions_body(std::move(agent)), agent_strings,
                                                info.This());
}

async::Awaitable<bool> agent_close_session_body(AgentRecord agent, std::string id) {
  co_return co_await agent->close_session(std::move(id));
}

Napi::Value agent_close_session(const Napi::CallbackInfo& info) {
  AgentRecord agent = kAgentClass.unwrap_this(info);
  std::string id = read_string(info[0]);
  return promise_call<bool>(
      info.Env(), agent_runtime(info), agent_close_session_body(std::move(agent), std::move(id)),
      [](Napi::Env env, bool closed) -> Napi::Value { return Napi::Boolean::New(env, closed); }, info.This());
}

async::Awaitable<void> agent_refresh_body(AgentRecord agent) { co_await agent->refresh_mcp_tools(); }

Napi::Value agent_refresh_mcp_tools(const Napi::CallbackInfo& info) {
  AgentRecord agent = kAgentClass.unwrap_this(info);
  return promise_call<void>(info.Env(), agent_runtime(info), agent_refresh_body(std::move(agent)),
                            agent_undefined, info.This());
}

async::Awaitable<std::vector<std::string>> agent_disconnect_idle_body(AgentRecord agent,
                                                                      std::uint64_t idle_ms) {
  // `agent` stays in the coroutine frame, so `manager` remains usable across the co_await below.
  const auto& manager = agent->global_mcp();
  // An agent without a global manager resolves to an empty list, not an error.
  if (!manager) co_return std::vector<std::string>{};
  co_return co_await manager->disconnect_idle(idle_ms);
}

Napi::Value agent_disconnect_idle_mcp(const Napi::CallbackInfo& info) {
  AgentRecord agent = kAgentClass.unwrap_this(info);
  std::int64_t idle = read_i64(info[0]);
  // Read as signed, then converted by non_negative: a plain cast would turn -1 into
  // 18446744073709551615 ms.
  auto idle_ms = numeric::non_negative(idle);
  return promise_call<std::vector<std::string>>(info.Env(), agent_runtime(info),
                                                agent_disconnect_idle_body(std::move(agent), idle_ms),
                                                agent_strings, info.This());
}

}  // namespace

void register_agent_class(Napi::Env env, Napi::Object exports) {
  std::vector<napi_property_descriptor> properties = {
      method_property("close", js_method<agent_close>),
      method_property("closeSession", js_method<agent_close_session>),
      static_method_property("create", js_method<agent_create>),
      method_property("disconnectIdleMcp", js_method<agent_disconnect_idle_mcp>),
      method_property("isClosed", js_method<agent_is_closed>),
      method_property("listSessions", js_method<agent_list_sessions>),
      method_property("refreshMcpTools", js_method<agent_refresh_mcp_tools>),
  };
  // Both calls append to the same vector, so they have to precede the sort and the define call.
  agent_session_opening_methods(properties);
  agent_serve_methods(properties);
  // Orders the joined list by the bytes of each name, so "closeSession" comes before "create"
  // wherever each was added. strcmp needs utf8name to be set in every descriptor, those from the
  // two calls above included.
  std::stable_sort(properties.begin(), properties.end(),
                   [](const auto& a, const auto& b) { return std::strcmp(a.utf8name, b.utf8name) < 0; });
  exports.Set("Agent", kAgentClass.define(env, properties));
}

}  // namespace nyx::node
