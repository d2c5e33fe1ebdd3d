// Opening, resuming and replacing sessions: each synchronous method drives
// the core construction on the JavaScript thread, its asynchronous twin
// converts its options in the method's task and spawns the construction.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/agent_api/agent_sessions.hpp"
#include "core/agent_api/session_replacement.hpp"
#include "core/agent_api/session_resumption.hpp"
#include "core/subagent/agent_registry.hpp"
#include "core/subagent/loader/agent_dir_loader.hpp"
#include "sdk/node/agent/agent_js.hpp"
#include "sdk/node/arguments.hpp"
#include "sdk/node/module_environment.hpp"
#include "sdk/node/native_method.hpp"
#include "sdk/node/options/session_options_js.hpp"
#include "sdk/node/options/worker_agent_spec_js.hpp"
#include "sdk/node/options/worker_agent_spec_options.hpp"
#include "sdk/node/promise_bridge.hpp"
#include "sdk/node/session/session_js.hpp"

namespace nyx::node {

namespace {

using SessionOpening = std::shared_ptr<agent_api::AgentSession>;

// The last step of every opener here: synchronous methods call it directly, asynchronous ones pass
// it to promise_call as the result converter. It creates a JavaScript object, so it has to run on
// the JavaScript thread. The session is registered first because the line after moves the handle
// away.
Napi::Value opened_session(Napi::Env env, SessionOpening session) {
  module_environment(env).work->add_session(session);
  return kSessionClass.make(env, std::move(session));
}

// An optional options argument: undefined and null are absent.
std::optional<JsSessionOptions> optional_options(const Napi::Value& v) {
  // Only null is handled here; undefined goes on to read_session_options, whose result is itself
  // optional.
  if (v.IsNull()) return std::nullopt;
  return read_session_options(v);
}

// A required options argument is read even when undefined, so it fails.
JsSessionOptions required_options(const Napi::Value& v) {
  // Called for its check alone. It throws for undefined, null, arrays, functions and primitives,
  // so the optional dereferenced on the next line is not the empty one that stands for absent
  // options.
  read_object(v);
  return *read_session_options(v);
}

// Absent options stay absent instead of becoming a default object, which leaves that choice to the
// core. Synchronous openers call this directly, asynchronous ones through converted_options.
std::optional<agent_api::SessionOptions> core_options(std::optional<JsSessionOptions> options) {
  if (!options) return std::nullopt;
  return js_session_options_to_core(std::move(options));
}

// Converting options may read files (a remote workspace's PEM keys): the
// asynchronous openers convert on the blocking pool, as agent directories
// are read, never on a runtime worker.
async::Awaitable<std::optional<agent_api::SessionOptions>> converted_options(
    std::optional<JsSessionOptions> options) {
  // The job owns the options through the init-capture; `mutable` is what allows them to be moved
  // out again inside it.
  auto job = async::spawn_blocking(
      [options = std::move(options)]() mutable { return core_options(std::move(options)); });
  co_return co_await std::move(job);
}

// The counterpart of converted_options for methods whose options are required, so there is no
// absent case to carry through.
async::Awaitable<agent_api::SessionOptions> converted_required_options(JsSessionOptions options) {
  auto job = async::spawn_blocking(
      [options = std::move(options)]() mutable { return js_session_options_to_core(std::move(options)); });
  co_return co_await std::move(job);
}

async::Runtime* opening_runtime(const Napi::CallbackInfo& info) {
  return module_environment(info.Env()).runtime;
}

// session / sessionAsync

Napi::Value agent_session(const Napi::CallbackInfo& info) {
  AgentRecord agent = kAgentClass.unwrap_this(info);
  std::string workspace = read_string(info[0]);
  // Converted on the JavaScript thread, so any file the options name is read while JavaScript
  // waits; session_async_body hands this step to the blocking pool.
  auto options = core_options(optional_options(info[1]));
  // block_on holds the JavaScript thread until the session is built; a failure leaves this method
  // before anything is registered or wrapped.
  return opened_session(info.Env(), NapiRuntime::block_on(agent_api::create_session_async(
                                        std::move(agent), std::move(workspace), std::move(options))));
}

// Takes everything by value, since the method that made the coroutine has returned by the time it
// resumes. Options are converted first: if that fails, construction is never started.
async::Awaitable<SessionOpening> session_async_body(AgentRecord agent, std::string workspace,
                                                    std::optional<JsSessionOptions> options) {
  auto converted = co_await converted_options(std::move(options));
  co_return co_await spawned(
      agent_api::create_session_async(std::move(agent), std::move(workspace), std::move(converted)));
}

Napi::Value agent_session_async(const Napi::CallbackInfo& info) {
  AgentRecord agent = kAgentClass.unwrap_this(info);
  std::string workspace = read_string(info[0]);
  // JavaScript values may be touched only on this thread, so the options are read here and just
  // their conversion is left to the task. An argument of the wrong type therefore throws before
  // promise_call is reached.
  auto options = optional_options(info[1]);
  return promise_call<SessionOpening>(
      info.Env(), opening_runtime(info),
      session_async_body(std::move(agent), std::move(workspace), std::move(options)), opened_session,
      info.This());
}

// resumeSession / resumeSessionAsync

Napi::Value agent_resume_session(const Napi::CallbackInfo& info) {
  AgentRecord agent = kAgentClass.unwrap_this(info);
  std::string id = read_string(info[0]);
  // Unlike agent_session, resuming demands an options object: leaving it out, or passing null,
  // throws.
  auto options = js_session_options_to_core(required_options(info[1]));
  return opened_session(info.Env(), NapiRuntime::block_on(agent_api::resume_session_async(
                                        std::move(agent), std::move(id), std::move(options))));
}

// The same two stages as session_async_body, with options that are always present.
async::Awaitable<SessionOpening> resume_async_body(AgentRecord agent, std::string id,
                                                   JsSessionOptions options) {
  auto converted = co_await converted_required_options(std::move(options));
  co_return co_await spawned(
      agent_api::resume_session_async(std::move(agent), std::move(id), std::move(converted)));
}

Napi::Value agent_resume_session_async(const Napi::CallbackInfo& info) {
  AgentRecord agent = kAgentClass.unwrap_this(info);
  std::string id = read_string(info[0]);
  auto options = required_options(info[1]);
  return promise_call<SessionOpening>(info.Env(), opening_runtime(info),
                                      resume_async_body(std::move(agent), std::move(id), std::move(options)),
                                      opened_session, info.This());
}

// replaceSessionAsync

async::Awaitable<SessionOpening> replace_async_body(AgentRecord agent, SessionRecord session,
                                                    JsSessionOptions options) {
  // The conversion finishes before the core is asked to replace anything, so bad options leave the
  // existing session as it was.
  auto converted = co_await converted_required_options(std::move(options));
  co_return co_await spawned(
      agent_api::replace_session_async(std::move(agent), std::move(session), std::move(converted)));
}

Napi::Value agent_replace_session_async(const Napi::CallbackInfo& info) {
  AgentRecord agent = kAgentClass.unwrap_this(info);
  // The session to replace comes from an argument, not from `this`, hence recover instead of
  // unwrap_this.
  SessionRecord session = kSessionClass.recover(info[0]);
  auto options = required_options(info[1]);
  // Both objects stay referenced until the promise settles.
  auto held = Napi::Array::New(info.Env(), 2);
  held.Set(0u, info.This());
  held.Set(1u, info[0]);
  return promise_call<SessionOpening>(
      info.Env(), opening_runtime(info),
      replace_async_body(std::move(agent), std::move(session), std::move(options)), opened_session, held);
}

// sessionForAgent / sessionForAgentAsync

std::optional<std::vector<std::string>> optional_dirs(const Napi::Value& v) {
  // Leaving the argument out and passing an empty array end the same way: only the built-in agents
  // are searched. One element that is not a string fails the whole argument.
  return read_optional_argument(v, [](const Napi::Value& dirs) { return read_array(dirs, read_string); });
}

// A registry of the built-in agents and those of the directories, for one
// lookup; later definitions replace earlier ones of the same name.
subagent::AgentDefinition find_agent_definition(const std::string& name,
                                                const std::optional<std::vector<std::string>>& dirs) {
  subagent::AgentRegistry registry;
  if (dirs) {
    // Directories load in the order given: if ["a", "b"] both define "x", the one from "b" is
    // found.
    for (const auto& dir : *dirs) {
      for (auto& definition : subagent::loader::load_agents_from_dir(dir))
        registry.register_agent(std::move(definition));
    }
  }
  auto definition = registry.get(name);
  // The synchronous method throws this straight to its caller; in the asynchronous one it is
  // raised inside the blocking job and passes through the co_await that waits for it.
  if (!definition) throw JsException(std::string(kGenericFailure), "agent '" + name + "' not found");
  // The registry ends with this function, so the definition is moved out to the caller.
  return std::move(*definition);
}

Napi::Value agent_session_for_agent(const Napi::CallbackInfo& info) {
  AgentRecord agent = kAgentClass.unwrap_this(info);
  std::string workspace = read_string(info[0]);
  std::string name = read_string(info[1]);
  auto dirs = optional_dirs(info[2]);
  auto options = optional_options(info[3]);
  // All four arguments have been read by now, so one of the wrong type fails before any directory
  // is opened. The lookup also precedes the conversion of the options, so an unknown name is
  // reported even when the options are bad too; the asynchronous twin keeps this order.
  auto definition = find_agent_definition(name, dirs);
  auto converted = core_options(std::move(options));
  return opened_session(
      info.Env(), NapiRuntime::block_on(agent_api::session_for_agent_async(
                      std::move(agent), std::move(workspace), std::move(definition), std::move(converted))));
}

async::Awaitable<SessionOpening> session_for_agent_body(AgentRecord agent, std::string workspace,
                                                        std::string name,
                                                        std::optional<std::vector<std::string>> dirs,
                                                        std::optional<JsSessionOptions> options) {
  // Capturing by reference works because `name` and `dirs` are parameters kept in the coroutine
  // frame, and the coroutine stays suspended here until the job is done. Moving either one before
  // this line would give the job an empty value.
  auto definition = co_await async::spawn_blocking([&] { return find_agent_definition(name, dirs); });
  auto converted = co_await converted_options(std::move(options));
  co_return co_await spawned(agent_api::session_for_agent_async(std::move(agent), std::move(workspace),
                                                                std::move(definition), std::move(converted)));
}

Napi::Value agent_session_for_agent_async(const Napi::CallbackInfo& info) {
  AgentRecord agent = kAgentClass.unwrap_this(info);
  std::string workspace = read_string(info[0]);
  std::string name = read_string(info[1]);
  auto dirs = optional_dirs(info[2]);
  auto options = optional_options(info[3]);
  return promise_call<SessionOpening>(
      info.Env(), opening_runtime(info),
      session_for_agent_body(std::move(agent), std::move(workspace), std::move(name), std::move(dirs),
                             std::move(options)),
      opened_session, info.This());
}

// sessionForWorker / sessionForWorkerAsync

Napi::Value agent_session_for_worker(const Napi::CallbackInfo& info) {
  AgentRecord agent = kAgentClass.unwrap_this(info);
  std::string workspace = read_string(info[0]);
  // The spec is a required argument: it is read directly, with no absent case, while the options
  // after it may be left out.
  auto spec = read_worker_agent_spec(info[1]);
  auto options = optional_options(info[2]);
  // Spec before options, as in session_for_worker_body, so both variants report the same error
  // when both are bad.
  auto core_spec = js_worker_agent_spec_to_core(std::move(spec));
  auto converted = core_options(std::move(options));
  return opened_session(
      info.Env(), NapiRuntime::block_on(agent_api::session_for_worker_async(
                      std::move(agent), std::move(workspace), std::move(core_spec), std::move(converted))));
}

async::Awaitable<SessionOpening> session_for_worker_body(AgentRecord agent, std::string workspace,
                                                         JsWorkerAgentSpec spec,
                                                         std::optional<JsSessionOptions> options) {
  // Converted within the task itself; only the options go through the blocking pool.
  auto core_spec = js_worker_agent_spec_to_core(std::move(spec));
  auto converted = co_await converted_options(std::move(options));
  co_return co_await spawned(agent_api::session_for_worker_async(std::move(agent), std::move(workspace),
                                                                 std::move(core_spec), std::move(converted)));
}

Napi::Value agent_session_for_worker_async(const Napi::CallbackInfo& info) {
  AgentRecord agent = kAgentClass.unwrap_this(info);
  std::string workspace = read_string(info[0]);
  auto spec = read_worker_agent_spec(info[1]);
  auto options = optional_options(info[2]);
  return promise_call<SessionOpening>(
      info.Env(), opening_runtime(info),
      session_for_worker_body(std::move(agent), std::move(workspace), std::move(spec), std::move(options)),
      opened_session, info.This());
}

}  // namespace

// Appends to the caller's list and defines nothing itself. The order here has no effect on the
// class, because register_agent_class sorts the whole list afterwards.
void agent_session_opening_methods(std::vector<napi_property_descriptor>& p) {
  p.push_back(method_property("replaceSessionAsync", js_method<agent_replace_session_async>));
  p.push_back(method_property("resumeSession", js_method<agent_resume_session>));
  p.push_back(method_property("resumeSessionAsync", js_method<agent_resume_session_async>));
  p.push_back(method_property("session", js_method<agent_session>));
  p.push_back(method_property("sessionAsync", js_method<agent_session_async>));
  p.push_back(method_property("sessionForAgent", js_method<agent_session_for_agent>));
  p.push_back(method_property("sessionForAgentAsync", js_method<agent_session_for_agent_async>));
  p.push_back(method_property("sessionForWorker", js_method<agent_session_for_worker>));
  p.push_back(method_property("sessionForWorkerAsync", js_method<agent_session_for_worker_async>));
}

}  // namespace nyx::node
