#include "sdk/node/event_stream/event_stream_js.hpp"

#include <cstddef>
#include <exception>
#include <utility>
#include <vector>

#include "sdk/node/event_protocol/agent_event_js.hpp"
#include "sdk/node/js_error.hpp"
#include "sdk/node/module_environment.hpp"
#include "sdk/node/native_method.hpp"
#include "sdk/node/promise_bridge.hpp"

namespace nyx::node {

namespace {

// How many waiting events one fetch takes at most: enough that a fast run
// wakes the JavaScript thread once per many events, few enough that a host
// that stops reading holds little.
constexpr std::size_t kFetchBatch = 256;

bool is_terminal_event(const events::AgentEvent& event) {
  auto tag = event.tag();
  return tag == "agent_end" || tag == "error";
}

// What one fetch brings back: events in order, then possibly the end.
struct FetchedBatch {
  std::vector<FetchedEvent> events;
  bool end = false;  // the run's last event or the channel's close is in or after `events`
};

// Waits for the guard task without aborting it should this wait be dropped.
// Only the one fetch in flight meets the end, so nothing else races for it.
async::Awaitable<void> await_guard(EventStreamRecord state) {
  if (!state->guard_task) co_return;
  async::JoinHandle<void> task = std::move(*state->guard_task);
  state->guard_task.reset();
  struct DetachOnExit {
    async::JoinHandle<void>& task;
    ~DetachOnExit() { task.detach(); }
  } detach{task};
  co_await task.join_result();
}

FetchedEvent fetched(events::AgentEvent event) {
  try {
    return agent_event_record(std::move(event));
  } catch (...) {
    return failure_of(std::current_exception());
  }
}

// Appends the event; true when it ends the stream.
bool take_into(FetchedBatch& batch, events::AgentEvent event) {
  const bool terminal = is_terminal_event(event);
  batch.events.push_back(fetched(std::move(event)));
  return terminal;
}

// The first event (waiting for it), then every event already there, up to
// the batch size. The run's last event goes out only once the session is
// free, so the batch stops there and waits for that.
async::Awaitable<FetchedBatch> fetch_events(EventStreamRecord state) {
  FetchedBatch batch;
  std::optional<events::AgentEvent> first = std::exchange(state->held, std::nullopt);
  if (!first) first = co_await state->receiver.recv();
  batch.end = !first || take_into(batch, std::move(*first));
  while (!batch.end && batch.events.size() < kFetchBatch) {
    auto ready = state->receiver.try_recv();
    if (ready.status == async::mpsc::RecvStatus::Empty) break;
    batch.end = !ready.value || take_into(batch, std::move(*ready.value));
  }
  if (batch.end) co_await await_guard(state);
  co_return batch;
}

// Never fails: a failure of the fetch itself reaches one waiting call as its
// rejection, so no call is left waiting for a batch that never comes.
async::Awaitable<FetchedBatch> fetch_body(EventStreamRecord state) {
  try {
    co_return co_await fetch_events(std::move(state));
  } catch (...) {
    FetchedBatch failed;
    failed.events.emplace_back(failure_of(std::current_exception()));
    co_return failed;
  }
}

Napi::Value next_result(Napi::Env env, const AgentEventRecord* record) {
  auto out = Napi::Object::New(env);
  if (record) out.Set("value", write_agent_event(env, *record));
  out.Set("done", Napi::Boolean::New(env, !record));
  return out;
}

// Settles one call with the event, its failure, or the end (null). Never
// throws: a conversion that fails rejects the call.
void settle_next(Napi::Env env, napi_deferred deferred, const FetchedEvent* event) {
  Napi::HandleScope scope(env);
  napi_value rejection = nullptr;
  if (const auto* failure = event ? std::get_if<JsFailure>(event) : nullptr) {
    rejection = make_js_error(env, *failure);
  } else {
    try {
      const AgentEventRecord* record = event ? &std::get<AgentEventRecord>(*event) : nullptr;
      napi_resolve_deferred(env, deferred, next_result(env, record));
      return;
    } catch (const Napi::Error& e) {
      rejection = e.Value();
    } catch (...) {
      rejection = rejection_of_current_exception(env);
    }
  }
  napi_reject_deferred(env, deferred, rejection);
}

Napi::Value settled_promise(Napi::Env env, const FetchedEvent* event) {
  napi_deferred deferred = nullptr;
  napi_value promise = nullptr;
  if (napi_create_promise(env, &deferred, &promise) != napi_ok)
    throw Napi::Error::New(env, "Failed to create promise");
  settle_next(env, deferred, event);
  return Napi::Value(env, promise);
}

void start_fetch(Napi::Env env, const EventStreamRecord& state);

// Fails every waiting call: no fetch is on its way for them.
void fail_waiting(Napi::Env env, const EventStreamRecord& state, const FetchedEvent& failed) {
  state->fetching = false;
  while (!state->waiting.empty()) {
    settle_next(env, state->waiting.front(), &failed);
    state->waiting.pop_front();
  }
}

// JavaScript thread: the fetched events go to the waiting calls in order;
// the rest wait for later calls. Never throws: a failure here fails the
// waiting calls instead of leaving them, and the fetch's own promise, which
// nobody observes, is never rejected.
void deliver(Napi::Env env, const EventStreamRecord& state, FetchedBatch batch) {
  try {
    state->fetching = false;
    for (auto& event : batch.events) {
      if (state->waiting.empty()) {
        state->ready.push_back(std::move(event));
        continue;
      }
      napi_deferred deferred = state->waiting.front();
      state->waiting.pop_front();
      settle_next(env, deferred, &event);
    }
    if (batch.end) state->finished = true;
    if (state->finished) {
      while (!state->waiting.empty()) {
        settle_next(env, state->waiting.front(), nullptr);
        state->waiting.pop_front();
      }
    } else if (!state->waiting.empty()) {
      start_fetch(env, state);
    }
  } catch (...) {
    fail_waiting(env, state, failure_of(std::current_exception()));
  }
}

// The fetch's own promise only carries its batch back to the JavaScript
// thread (and keeps the event loop alive meanwhile); the calls' promises are
// settled from it. A fetch that cannot start changes nothing: the stream is
// as it was, held event included. Its batch never arrives before this returns.
void start_fetch(Napi::Env env, const EventStreamRecord& state) {
  promise_call<FetchedBatch>(env, module_environment(env).runtime, fetch_body(state),
                             [state](Napi::Env env, FetchedBatch batch) {
                               deliver(env, state, std::move(batch));
                               return env.Undefined();
                             });
  state->fetching = true;
}

Napi::Value event_stream_next(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  EventStreamRecord state = kEventStreamClass.unwrap_this(info);
  if (!state->ready.empty()) {
    FetchedEvent event = std::move(state->ready.front());
    state->ready.pop_front();
    return settled_promise(env, &event);
  }
  if (state->finished) return settled_promise(env, nullptr);
  if (!state->fetching) {
    // Nothing is on its way: an event already sent goes out at once, without
    // a trip through the runtime, unless it ends the stream, which waits in
    // the state for the session's release and the fetch that sees it.
    if (!state->held) {
      auto ready = state->receiver.try_recv();
      if (ready.value && !is_terminal_event(*ready.value)) {
        FetchedEvent event = fetched(std::move(*ready.value));
        return settled_promise(env, &event);
      }
      state->held = std::move(ready.value);
    }
    start_fetch(env, state);
  }
  // Once the fetch is on its way: should this fail, its batch waits for the next call.
  napi_deferred deferred = nullptr;
  napi_value promise = nullptr;
  if (napi_create_promise(env, &deferred, &promise) != napi_ok)
    throw Napi::Error::New(env, "Failed to create promise");
  state->waiting.push_back(deferred);
  return Napi::Value(env, promise);
}

}  // namespace

void register_event_stream_class(Napi::Env env, Napi::Object exports) {
  std::vector<napi_property_descriptor> properties = {method_property("next", js_method<event_stream_next>)};
  exports.Set("EventStream", kEventStreamClass.define(env, properties));
}

}  // namespace nyx::node
