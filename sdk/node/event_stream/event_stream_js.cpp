#include "sdk/node/event_stream/event_stream_js.hpp"

#include <exception>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/bind_executor.hpp>

#include "async/detail/waiter.hpp"
#include "sdk/node/event_protocol/agent_event_js.hpp"
#include "sdk/node/event_protocol/agent_event_record.hpp"
#include "sdk/node/js_error.hpp"
#include "sdk/node/js_failure.hpp"
#include "sdk/node/module_environment.hpp"
#include "sdk/node/native_method.hpp"
#include "sdk/node/promise_bridge.hpp"
#include "sdk/node/settle_channel.hpp"

namespace nyx::node {

namespace {

// One event as a next() call hands it out, or why it could not be.
using FetchedEvent = std::variant<AgentEventRecord, JsFailure>;

bool is_terminal_event(const events::AgentEvent& event) {
  auto tag = event.tag();
  return tag == "agent_end" || tag == "error";
}

// What the fetch of the end brings back: the last event, if the run sent
// one (or why it could not be had), and whether the stream is over.
struct FetchedEnd {
  std::optional<FetchedEvent> event;
  bool end = false;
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

// The stream's end: its last event, held (none when the channel closed
// without one), goes out only once the session is free.
async::Awaitable<FetchedEnd> fetch_end(EventStreamRecord state) {
  FetchedEnd fetched_end{.end = true};
  if (auto last = std::exchange(state->held, std::nullopt)) fetched_end.event = fetched(std::move(*last));
  co_await await_guard(state);
  co_return fetched_end;
}

// Never fails: a failure of the fetch itself reaches one waiting call as its
// rejection, so no call is left waiting for a batch that never comes.
async::Awaitable<FetchedEnd> fetch_body(EventStreamRecord state) {
  try {
    co_return co_await fetch_end(std::move(state));
  } catch (...) {
    co_return FetchedEnd{.event = failure_of(std::current_exception())};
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
void serve_waiting(Napi::Env env, const EventStreamRecord& state);

// Fails every waiting call: no fetch is on its way for them.
void fail_waiting(Napi::Env env, const EventStreamRecord& state, const FetchedEvent& failed) {
  state->fetching = false;
  while (!state->waiting.empty()) {
    settle_next(env, state->waiting.front(), &failed);
    state->waiting.pop_front();
  }
}

// JavaScript thread: the fetched event goes to the call the fetch was
// started for, the first waiting (calls leave the queue only here or all at
// once). Never throws: a failure here fails the waiting calls instead of
// leaving them, and the fetch's own promise, which nobody observes, is never
// rejected.
void deliver(Napi::Env env, const EventStreamRecord& state, FetchedEnd fetched_end) {
  try {
    state->fetching = false;
    if (fetched_end.event && !state->waiting.empty()) {
      napi_deferred deferred = state->waiting.front();
      state->waiting.pop_front();
      settle_next(env, deferred, &*fetched_end.event);
    }
    if (fetched_end.end) state->finished = true;
    if (state->finished) {
      while (!state->waiting.empty()) {
        settle_next(env, state->waiting.front(), nullptr);
        state->waiting.pop_front();
      }
    } else {
      serve_waiting(env, state);
    }
  } catch (...) {
    fail_waiting(env, state, failure_of(std::current_exception()));
  }
}

// The fetch's own promise only carries the end back to the JavaScript
// thread (and keeps the event loop alive meanwhile); the calls' promises are
// settled from it. A fetch that cannot start changes nothing: the stream is
// as it was, held event included. The end never arrives before this returns.
void start_fetch(Napi::Env env, const EventStreamRecord& state) {
  promise_call<FetchedEnd>(env, module_environment(env).runtime, fetch_body(state),
                           [state](Napi::Env env, FetchedEnd fetched_end) {
                             deliver(env, state, std::move(fetched_end));
                             return env.Undefined();
                           });
  state->fetching = true;
}

// The next event the run sends (or the channel's end) wakes the JavaScript
// thread straight from the sending worker, through the settle channel: no
// task waits for it, so nothing else crosses threads. The settlement keeps
// the stream, and the event loop, alive until then.
void start_wait(Napi::Env env, const EventStreamRecord& state) {
  auto& environment = module_environment(env);
  // The wake's own promise settles nothing and is observed by nobody, so
  // this never throws: the waiting calls are settled from it.
  auto on_wake = [state](Napi::Env env) {
    state->fetching = false;
    try {
      serve_waiting(env, state);
    } catch (...) {
      fail_waiting(env, state, failure_of(std::current_exception()));
    }
    return env.Undefined();
  };
  auto settlement = std::make_unique<detail::ValueSettlement<void, decltype(on_wake)>>(std::move(on_wake));
  settlement->open(env, nullptr);
  auto wake = boost::asio::bind_executor(
      environment.runtime->executor(),
      [channel = environment.settle_channel, settlement = std::move(settlement)](
          boost::system::error_code) mutable { channel->post(std::move(settlement)); });
  state->fetching = true;
  // Sent meanwhile: the settlement goes out at once, as the wake would send it.
  async::detail::Waiter::wait_with(
      std::make_shared<async::detail::Waiter>(),
      [source = state->receiver.ready_source()](const auto& waiter) { return source.arm(waiter); },
      std::move(wake));
  // Only once armed: a wait that failed to arm must not keep the event loop
  // alive. Its settlement is drained on this thread, so never before this.
  environment.settle_channel->expect(env);
}

// JavaScript thread, with no fetch or wait on its way: settles the waiting
// calls from the events already sent, then waits for more while calls still
// wait. The stream's last event (or the channel's end) waits in the state
// for the fetch that sees the session released.
void serve_waiting(Napi::Env env, const EventStreamRecord& state) {
  while (!state->waiting.empty()) {
    if (!state->held) {
      auto ready = state->receiver.try_recv();
      if (ready.status == async::mpsc::RecvStatus::Empty) {
        start_wait(env, state);
        return;
      }
      if (ready.value && !is_terminal_event(*ready.value)) {
        FetchedEvent event = fetched(std::move(*ready.value));
        napi_deferred deferred = state->waiting.front();
        state->waiting.pop_front();
        settle_next(env, deferred, &event);
        continue;
      }
      state->held = std::move(ready.value);
    }
    start_fetch(env, state);
    return;
  }
}

Napi::Value event_stream_next(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  EventStreamRecord state = kEventStreamClass.unwrap_this(info);
  if (state->finished) return settled_promise(env, nullptr);
  if (!state->fetching && !state->held) {
    // An event already sent goes out at once, without a trip through the
    // runtime, unless it ends the stream.
    auto ready = state->receiver.try_recv();
    if (ready.value && !is_terminal_event(*ready.value)) {
      FetchedEvent event = fetched(std::move(*ready.value));
      return settled_promise(env, &event);
    }
    state->held = std::move(ready.value);
  }
  napi_deferred deferred = nullptr;
  napi_value promise = nullptr;
  if (napi_create_promise(env, &deferred, &promise) != napi_ok)
    throw Napi::Error::New(env, "Failed to create promise");
  state->waiting.push_back(deferred);
  if (!state->fetching) {
    try {
      serve_waiting(env, state);
    } catch (...) {
      // Nothing is on its way for it: the call fails rather than hang.
      fail_waiting(env, state, failure_of(std::current_exception()));
    }
  }
  return Napi::Value(env, promise);
}

}  // namespace

void register_event_stream_class(Napi::Env env, Napi::Object exports) {
  std::vector<napi_property_descriptor> properties = {method_property("next", js_method<event_stream_next>)};
  exports.Set("EventStream", kEventStreamClass.define(env, properties));
}

}  // namespace nyx::node
