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
async::Awaitable<void> await_guard(EventStreamState& state) {
  auto guard = co_await state.slot_mu.lock();
  if (!state.guard_task) co_return;
  async::JoinHandle<void> task = std::move(*state.guard_task);
  state.guard_task.reset();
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
  if (!event || is_terminal_event(*event)) co_await await_guard(*state);
  co_return event;
}

// The terminal event, already taken from the receiver, is handed out only
// once the session is free.
async::Awaitable<std::optional<events::AgentEvent>> after_guard(EventStreamRecord state,
                                                                events::AgentEvent event) {
  co_await await_guard(*state);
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
// runtime, which would cost a thread wake each way per event.
Napi::Value settled_next(Napi::Env env, std::optional<AgentEventRecord> record) {
  auto deferred = Napi::Promise::Deferred::New(env);
  try {
    deferred.Resolve(next_result(env, std::move(record)));
  } catch (const Napi::Error& e) {
    deferred.Reject(e.Value());
  }
  return deferred.Promise();
}

Napi::Value event_stream_next(const Napi::CallbackInfo& info) {
  EventStreamRecord state = kEventStreamClass.unwrap_this(info);
  std::optional<events::AgentEvent> taken;
  if (state->calls_in_flight == 0) {
    if (state->finished.load(std::memory_order_acquire)) return settled_next(info.Env(), std::nullopt);
    auto ready = state->receiver.try_recv();
    if (ready.value && !is_terminal_event(*ready.value)) {
      return settled_next(info.Env(), agent_event_record(std::move(*ready.value)));
    }
    taken = std::move(ready.value);
  }
  ++state->calls_in_flight;
  auto settled = [state](Napi::Env env, std::optional<AgentEventRecord> record) {
    --state->calls_in_flight;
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
