// Run control of a session: stop what runs (cancel, cancelAsync,
// cancelAndSettle, cancelRun), resume a run from its loop checkpoint, save,
// and close. cancel and close block the JavaScript thread; the others run as
// tasks on the shared runtime.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "core/agent_api/conversation_runtime.hpp"
#include "core/agent_api/run_admission.hpp"
#include "core/agent_api/run_control.hpp"
#include "core/agent_api/session_close.hpp"
#include "core/agent_api/session_facade.hpp"
#include "sdk/node/arguments.hpp"
#include "sdk/node/event_protocol/agent_result_js.hpp"
#include "sdk/node/event_protocol/agent_result_record.hpp"
#include "sdk/node/native_method.hpp"
#include "sdk/node/promise_bridge.hpp"
#include "sdk/node/session/session_groups_js.hpp"

namespace nyx::node {

namespace {

// Defaults for cancelAndSettle, in milliseconds, each applied separately when its argument is left
// out.
constexpr std::uint32_t kRunControlSettleTimeoutMs = 2000;
constexpr std::uint32_t kRunControlAbortTimeoutMs = 1000;

// These two converters turn a finished task's outcome into a JavaScript value. They need the
// environment, which the coroutines themselves are never given.
Napi::Value run_control_boolean(Napi::Env env, bool value) { return Napi::Boolean::New(env, value); }
Napi::Value run_control_undefined(Napi::Env env) { return env.Undefined(); }

// Waits for the same core call that cancelAsync starts as a task, and so returns the boolean
// itself where the other returns a promise. No JavaScript runs on this thread in the meantime.
Napi::Value session_cancel(const Napi::CallbackInfo& info) {
  SessionRecord session = kSessionClass.unwrap_this(info);
  return Napi::Boolean::New(info.Env(), NapiRuntime::block_on(agent_api::cancel(std::move(session))));
}

// The session pointer is copied out of the handle and then moved into the task, so the task does
// not depend on the JavaScript object staying alive.
Napi::Value session_cancel_async(const Napi::CallbackInfo& info) {
  SessionRecord session = kSessionClass.unwrap_this(info);
  return spawned_method_promise(info, agent_api::cancel(std::move(session)), run_control_boolean);
}

// Takes the settle time first and the abort time second. cancelAndSettle(500) gives 500 and 1000,
// and an explicit 0 stays 0, since only an absent argument is replaced by its default.
Napi::Value session_cancel_and_settle(const Napi::CallbackInfo& info) {
  SessionRecord session = kSessionClass.unwrap_this(info);
  const std::uint32_t settle_ms =
      read_optional_argument(info[0], read_u32).value_or(kRunControlSettleTimeoutMs);
  const std::uint32_t abort_ms =
      read_optional_argument(info[1], read_u32).value_or(kRunControlAbortTimeoutMs);
  return spawned_method_promise(
      info,
      agent_api::cancel_and_settle(std::move(session), std::chrono::milliseconds(settle_ms),
                                   std::chrono::milliseconds(abort_ms)),
      run_control_boolean);
}

// A coroutine of its own so that session and run_id stay in its frame while the cancel is awaited.
// The temporary control state also lasts until then, because it is destroyed only at the end of
// the full expression.
async::Awaitable<bool> run_control_cancel_run(SessionRecord session, std::string run_id) {
  co_return co_await agent_api::RunControlState::from_session(*session).cancel_run(std::move(run_id));
}

// The id is read before the task is created, so one that cannot be read fails the call itself and
// nothing is started.
Napi::Value session_cancel_run(const Napi::CallbackInfo& info) {
  SessionRecord session = kSessionClass.unwrap_this(info);
  return spawned_method_promise(info, run_control_cancel_run(std::move(session), read_string(info[0])),
                                run_control_boolean);
}

// Turns the result into a plain record within the task, which leaves only the writing of
// JavaScript values to run_control_result.
async::Awaitable<AgentResultRecord> run_control_resume_run(SessionRecord session, std::string run_id) {
  co_return agent_result_record(
      co_await agent_api::conversation_runtime::resume_run(std::move(session), std::move(run_id)));
}

// Resolves resumeRun through write_agent_result, as the send methods do, so a resumed run and a
// sent request give the host the same kind of object.
Napi::Value run_control_result(Napi::Env env, AgentResultRecord record) {
  return write_agent_result(env, record);
}

Napi::Value session_resume_run(const Napi::CallbackInfo& info) {
  SessionRecord session = kSessionClass.unwrap_this(info);
  return spawned_method_promise(info, run_control_resume_run(std::move(session), read_string(info[0])),
                                run_control_result);
}

// The promise resolves to undefined, so a host learns of the end of the save but gets no value
// from it.
Napi::Value session_save(const Napi::CallbackInfo& info) {
  SessionRecord session = kSessionClass.unwrap_this(info);
  return spawned_method_promise(info, agent_api::save(std::move(session)), run_control_undefined);
}

// Both close and closeAsync go through this coroutine, so a change to the closing steps reaches
// both.
async::Awaitable<void> run_control_close(SessionRecord session) {
  // The handle is shared: it stays alive until its close has been awaited.
  auto handle = session->close_handle;
  co_await handle->close();
}

// Returns only after the close has been awaited, so code following close() in the host runs
// against a session whose close has ended.
Napi::Value session_close(const Napi::CallbackInfo& info) {
  SessionRecord session = kSessionClass.unwrap_this(info);
  NapiRuntime::block_on(run_control_close(std::move(session)));
  return info.Env().Undefined();
}

// The handle is not closed yet when this returns; a host that depends on the close must await the
// promise.
Napi::Value session_close_async(const Napi::CallbackInfo& info) {
  SessionRecord session = kSessionClass.unwrap_this(info);
  return spawned_method_promise(info, run_control_close(std::move(session)), run_control_undefined);
}

}  // namespace

// The blocking and the promise forms have separate names, and hosts rely on which is which:
// swapping the functions behind "close" and "closeAsync" would change the return value from
// undefined to a promise.
void session_run_control_group(std::vector<napi_property_descriptor>& p) {
  p.push_back(method_property("cancel", js_method<session_cancel>));
  p.push_back(method_property("cancelAndSettle", js_method<session_cancel_and_settle>));
  p.push_back(method_property("cancelAsync", js_method<session_cancel_async>));
  p.push_back(method_property("cancelRun", js_method<session_cancel_run>));
  p.push_back(method_property("close", js_method<session_close>));
  p.push_back(method_property("closeAsync", js_method<session_close_async>));
  p.push_back(method_property("resumeRun", js_method<session_resume_run>));
  p.push_back(method_property("save", js_method<session_save>));
}

}  // namespace nyx::node
