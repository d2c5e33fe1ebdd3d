/*
 * Starts a serve daemon for an Agent and gives JavaScript a handle to stop it. Arguments are read
 * on the JavaScript thread, the files are loaded on the blocking pool, and the daemon is then
 * spawned with the same token that the promise resolves to. After that the handle and the daemon
 * are linked only through the token, so stopping signals the daemon and does not wait for it to
 * end.
 */
#include "sdk/node/serve/serve_handle_js.hpp"

#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "async/runtime.hpp"
#include "core/config/agent_dir.hpp"
#include "core/serve/daemon.hpp"
#include "sdk/node/agent/agent_js.hpp"
#include "sdk/node/arguments.hpp"
#include "sdk/node/js_failure.hpp"
#include "sdk/node/module_environment.hpp"
#include "sdk/node/napi_runtime.hpp"
#include "sdk/node/native_method.hpp"
#include "sdk/node/options/session_options.hpp"
#include "sdk/node/options/session_options_js.hpp"
#include "sdk/node/promise_bridge.hpp"

namespace nyx::node {

namespace {

// What the blocking job hands back to the coroutine; `options` stays empty when the caller passed
// null.
struct ServeInputs {
  std::shared_ptr<const config::AgentDir> dir;
  std::optional<agent_api::SessionOptions> options;
};

// Both read files, so both run on the blocking pool: the directory first,
// its failure as a plain error, then the options.
ServeInputs load_serve_inputs(const std::string& agent_dir, std::optional<JsSessionOptions> options) {
  ServeInputs inputs;
  try {
    inputs.dir = std::make_shared<const config::AgentDir>(config::AgentDir::load(agent_dir));
  } catch (const std::exception& e) {
    throw JsException(std::string(kGenericFailure), std::string("Failed to load agent dir: ") + e.what());
  }
  // Outside the try, so a failure here keeps its own error and does not get the agent dir prefix.
  if (options) inputs.options = js_session_options_to_core(std::move(options));
  return inputs;
}

// Takes its arguments by value because the coroutine outlives the JavaScript call that made it. A
// failed load leaves through the co_await and rejects the promise before a daemon is spawned;
// success means the daemon was spawned, not that it is already serving.
async::Awaitable<async::CancellationToken> serve_body(AgentRecord agent, std::string agent_dir,
                                                      std::string workspace,
                                                      std::optional<JsSessionOptions> options) {
  auto job =
      async::spawn_blocking([agent_dir = std::move(agent_dir), options = std::move(options)]() mutable {
        return load_serve_inputs(agent_dir, std::move(options));
      });
  ServeInputs inputs = co_await std::move(job);
  async::CancellationToken token;
  // Nothing waits for the daemon: its failure is its line on standard error.
  NapiRuntime::spawn(serve::run_serve_daemon(std::move(agent), std::move(inputs.dir), std::move(workspace),
                                             token, std::move(inputs.options)));
  co_return token;
}

Napi::Value agent_serve_agent_dir(const Napi::CallbackInfo& info) {
  AgentRecord agent = kAgentClass.unwrap_this(info);
  std::string agent_dir = read_string(info[0]);
  std::string workspace = read_string(info[1]);
  std::optional<JsSessionOptions> options;
  // Only null means no options; undefined, which is also what a missing argument reads as, goes on
  // to read_session_options.
  if (!info[2].IsNull()) options = read_session_options(info[2]);
  return promise_call<async::CancellationToken>(
      info.Env(), module_environment(info.Env()).runtime,
      serve_body(std::move(agent), std::move(agent_dir), std::move(workspace), std::move(options)),
      [](Napi::Env env, async::CancellationToken token) {
        return kServeHandleClass.make(env, std::move(token));
      },
      info.This());
}

Napi::Value serve_handle_is_stopped(const Napi::CallbackInfo& info) {
  // True once cancellation was requested, which does not say that the daemon has finished.
  return Napi::Boolean::New(info.Env(), kServeHandleClass.unwrap_this(info).is_cancelled());
}

// The cancel runs as a task on the runtime, not inside the JavaScript call: `isStopped` may still
// be false right after `stop()` returns, but is true once its promise has resolved.
async::Awaitable<void> stop_body(async::CancellationToken token) {
  token.cancel();
  co_return;
}

Napi::Value serve_handle_stop(const Napi::CallbackInfo& info) {
  async::CancellationToken token = kServeHandleClass.unwrap_this(info);
  return promise_call<void>(
      info.Env(), module_environment(info.Env()).runtime, stop_body(std::move(token)),
      [](Napi::Env env) { return env.Undefined(); }, info.This());
}

}  // namespace

void agent_serve_methods(std::vector<napi_property_descriptor>& properties) {
  properties.push_back(method_property("serveAgentDir", js_method<agent_serve_agent_dir>));
}

void register_serve_handle_class(Napi::Env env, Napi::Object exports) {
  std::vector<napi_property_descriptor> properties = {
      method_property("isStopped", js_method<serve_handle_is_stopped>),
      method_property("stop", js_method<serve_handle_stop>),
  };
  exports.Set("ServeHandle", kServeHandleClass.define(env, properties));
}

}  // namespace nyx::node
