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

async::Awaitable<std::optional<AgentEventRecord>> next_body(EventStreamRecord state) {
  if (state->finished.load(std::memory_order_acquire)) co_return std::nullopt;
  auto event = co_await spawned(recv_stream_event(state));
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

Napi::Value event_stream_next(const Napi::CallbackInfo& info) {
  EventStreamRecord state = kEventStreamClass.unwrap_this(info);
  return promise_call<std::optional<AgentEventRecord>>(info.Env(), module_environment(info.Env()).runtime,
                                                       next_body(std::move(state)), next_result, info.This());
}

}  // namespace

void register_event_stream_class(Napi::Env env, Napi::Object exports) {
  std::vector<napi_property_descriptor> properties = {method_property("next", js_method<event_stream_next>)};
  exports.Set("EventStream", kEventStreamClass.define(env, properties));
}

}  // namespace nyx::node
