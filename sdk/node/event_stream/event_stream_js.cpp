#include "sdk/node/event_stream/event_stream_js.hpp"

#include <utility>
#include <vector>

#include "sdk/node/event_protocol/agent_event_js.hpp"
#include "sdk/node/event_protocol/agent_event_record.hpp"
#include "sdk/node/module_environment.hpp"
#include "sdk/node/native_method.hpp"
#include "sdk/node/promise_bridge.hpp"

namespace nyx::node {

namespace {

bool is_terminal_event(const events::AgentEvent& event) {
  auto tag = event.tag();
  return tag == "agent_end" || tag == "error";
}

// Waits for the guard task without aborting it should this wait be dropped.
async::Awaitable<void> await_guard(EventStreamRecord state) {
  auto guard = co_await state->slot_mu.lock();
  if (!state->guard_task) co_return;
  async::JoinHandle<void> task = std::move(*state->guard_task);
  state->guard_task.reset();
  struct DetachOnExit {
    async::JoinHandle<void>& task;
    ~DetachOnExit() { task.detach(); }
  } detach{task};
  co_await task.join_result();
}

async::Awaitable<std::optional<events::AgentEvent>> recv_stream_event(EventStreamRecord state) {
  std::optional<events::AgentEvent> event;
  {
    auto guard = co_await state->receiver_mu.lock();
    event = co_await state->receiver.recv();
  }
  if (!event || is_terminal_event(*event)) co_await await_guard(state);
  co_return event;
}

// The terminal event, already taken from the receiver, is handed out only
// once the session is free.
async::Awaitable<std::optional<events::AgentEvent>> after_guard(EventStreamRecord state,
                                                                events::AgentEvent event) {
  co_await await_guard(state);
  co_return std::optional<events::AgentEvent>(std::move(event));
}

async::Awaitable<std::optional<AgentEventRecord>> next_body(EventStreamRecord state,
                                                            std::optional<events::AgentEvent> taken) {
  if (state->finished.load(std::memory_order_acquire)) co_return std::nullopt;
  auto event = taken ? co_await spawned(after_guard(state, std::move(*taken)))
                     : co_await spawned(recv_stream_event(state));
  if (!event) {
    state->finished.store(true, std::memory_order_release);
    co_return std::nullopt;
  }
  const bool terminal = is_terminal_event(*event);
  auto record = agent_event_record(std::move(*event));
  if (terminal) state->finished.store(true, std::memory_order_release);
  co_return record;
}

Napi::Value next_result(Napi::Env env, std::optional<AgentEventRecord> record) {
  auto out = Napi::Object::New(env);
  if (record) out.Set("value", write_agent_event(env, *record));
  out.Set("done", Napi::Boolean::New(env, !record));
  return out;
}

// A promise already settled with the next result: no trip through the
// runtime, which would cost a thread wake each way per event. A projection
// failure rejects it, as it rejects a call that went through the runtime.
Napi::Value settled_next(Napi::Env env, std::optional<events::AgentEvent> event) {
  auto deferred = Napi::Promise::Deferred::New(env);
  try {
    std::optional<AgentEventRecord> record;
    if (event) record = agent_event_record(std::move(*event));
    deferred.Resolve(next_result(env, std::move(record)));
  } catch (const Napi::Error& e) {
    deferred.Reject(e.Value());
  } catch (const JsException& e) {
    deferred.Reject(Napi::Value(env, make_js_error(env, e.failure())));
  }
  return deferred.Promise();
}

// Counts a call sent to the runtime until its settlement is gone, whether
// it resolved or rejected.
class CallInFlight {
 public:
  explicit CallInFlight(EventStreamRecord state) : state_(std::move(state)) { ++state_->calls_in_flight; }
  ~CallInFlight() { --state_->calls_in_flight; }
  CallInFlight(const CallInFlight&) = delete;
  CallInFlight& operator=(const CallInFlight&) = delete;

 private:
  EventStreamRecord state_;
};

Napi::Value event_stream_next(const Napi::CallbackInfo& info) {
  EventStreamRecord state = kEventStreamClass.unwrap_this(info);
  std::optional<events::AgentEvent> taken;
  if (state->calls_in_flight.load() == 0) {
    if (state->finished.load(std::memory_order_acquire)) return settled_next(info.Env(), std::nullopt);
    // No call holds the receiver: a buffered event can go out at once,
    // unless it ends the stream, which waits for the session's release.
    auto ready = state->receiver.try_recv();
    if (ready.value && !is_terminal_event(*ready.value))
      return settled_next(info.Env(), std::move(ready.value));
    taken = std::move(ready.value);
  }
  auto in_flight = std::make_shared<CallInFlight>(state);
  auto settled = [in_flight](Napi::Env env, std::optional<AgentEventRecord> record) {
    return next_result(env, std::move(record));
  };
  return promise_call<std::optional<AgentEventRecord>>(info.Env(), module_environment(info.Env()).runtime,
                                                       next_body(state, std::move(taken)), std::move(settled),
                                                       info.This());
}

}  // namespace

void register_event_stream_class(Napi::Env env, Napi::Object exports) {
  std::vector<napi_property_descriptor> properties = {method_property("next", js_method<event_stream_next>)};
  exports.Set("EventStream", kEventStreamClass.define(env, properties));
}

}  // namespace nyx::node
