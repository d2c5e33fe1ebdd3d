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
#include "sdk/node/object_builder.hpp"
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
  ObjectBuilder out(env);
  if (record) out.add("value", write_agent_event(env, *record));
  out.add("done", Napi::Boolean::New(env, !record));
  return out.build();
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

// One event of the stream, with what it brings: the asking call, or the
// event or failure to hand out.
struct StreamEvent {
  StreamInput input;
  napi_deferred call = nullptr;
  std::optional<FetchedEvent> payload;
};

void advance(Napi::Env env, const EventStreamRecord& state, StreamEvent event);

// Phase Reading: what the run has sent. A held last event comes first: it is
// still there when its release could not start or failed before taking it.
StreamEvent read_stream(EventStreamState& state) {
  if (state.held) return {.input = StreamInput::LastTaken};
  auto ready = state.receiver.try_recv();
  if (ready.status == async::mpsc::RecvStatus::Empty) return {.input = StreamInput::NothingSent};
  if (ready.value && !is_terminal_event(*ready.value))
    return {.input = StreamInput::ItemTaken, .payload = fetched(std::move(*ready.value))};
  state.held = std::move(ready.value);
  return {.input = StreamInput::LastTaken};
}

// A call leaves the queue before it is settled: a settlement that throws
// can neither settle it again nor keep a failure going round.
void settle_first(Napi::Env env, EventStreamState& state, const FetchedEvent* event) {
  if (state.waiting.empty()) return;
  napi_deferred deferred = state.waiting.front();
  state.waiting.pop_front();
  settle_next(env, deferred, event);
}

void settle_all(Napi::Env env, EventStreamState& state, const FetchedEvent* event) {
  while (!state.waiting.empty()) settle_first(env, state, event);
}

// The fetch's own promise only carries the release back to the JavaScript
// thread (and keeps the event loop alive meanwhile); the calls' promises are
// settled from it. A fetch that cannot start changes nothing but the phase:
// the held event stays. The release never arrives before this returns.
void start_release(Napi::Env env, const EventStreamRecord& state) {
  promise_call<FetchedEnd>(env, module_environment(env).runtime, fetch_body(state),
                           [state](Napi::Env env, FetchedEnd fetched_end) {
                             auto input =
                                 fetched_end.end ? StreamInput::Released : StreamInput::ReleaseFailed;
                             advance(env, state, {.input = input, .payload = std::move(fetched_end.event)});
                             return env.Undefined();
                           });
}

// The next event the run sends (or the channel's end) wakes the JavaScript
// thread straight from the sending worker, through the settle channel: no
// task waits for it, so nothing else crosses threads. The settlement keeps
// the stream, and the event loop, alive until then.
void arm_wake(Napi::Env env, const EventStreamRecord& state) {
  auto& environment = module_environment(env);
  // The wake's own promise settles nothing and is observed by nobody.
  auto on_wake = [state](Napi::Env env) {
    advance(env, state, {.input = StreamInput::Woken});
    return env.Undefined();
  };
  auto settlement = std::make_unique<detail::ValueSettlement<void, decltype(on_wake)>>(std::move(on_wake));
  settlement->open(env, nullptr);
  auto wake = boost::asio::bind_executor(
      environment.runtime->executor(),
      [channel = environment.settle_channel, settlement = std::move(settlement)](
          boost::system::error_code) mutable { channel->post(std::move(settlement)); });
  // Sent meanwhile: the settlement goes out at once, as the wake would send it.
  async::detail::Waiter::wait_with(
      std::make_shared<async::detail::Waiter>(),
      [source = state->receiver.ready_source()](const auto& waiter) { return source.arm(waiter); },
      std::move(wake));
  // Only once armed: a wait that failed to arm must not keep the event loop
  // alive. Its settlement is drained on this thread, so never before this.
  environment.settle_channel->expect(env);
}

void perform(Napi::Env env, const EventStreamRecord& state, StreamAction action, const StreamEvent& event) {
  switch (action) {
    case StreamAction::None: return;
    case StreamAction::Queue: state->waiting.push_back(event.call); return;
    case StreamAction::AnswerEnd: settle_next(env, event.call, nullptr); return;
    case StreamAction::SettleFirst: settle_first(env, *state, &event.payload.value()); return;
    case StreamAction::ArmWake: arm_wake(env, state); return;
    case StreamAction::StartRelease: start_release(env, state); return;
    case StreamAction::SettleLastThenEnd:
      if (event.payload) settle_first(env, *state, &*event.payload);
      settle_all(env, *state, nullptr);
      return;
    case StreamAction::RejectAll: settle_all(env, *state, &event.payload.value()); return;
  }
}

// JavaScript thread: every event of the stream goes through the transition
// here, and so do the reads it leads to, until the stream waits for
// something. Never throws: an action that fails comes back as StepFailed,
// which never leads to Reading, so the loop ends.
void advance(Napi::Env env, const EventStreamRecord& state, StreamEvent event) {
  for (;;) {
    try {
      StreamStep step = stream_step(state->phase, event.input, state->waiting.size());
      state->phase = step.phase;
      perform(env, state, step.action, event);
      if (state->phase != StreamPhase::Reading) return;
      event = read_stream(*state);
    } catch (...) {
      event = {.input = StreamInput::StepFailed, .payload = failure_of(std::current_exception())};
    }
  }
}

Napi::Value event_stream_next(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  EventStreamRecord state = kEventStreamClass.unwrap_this(info);
  napi_deferred deferred = nullptr;
  napi_value promise = nullptr;
  if (napi_create_promise(env, &deferred, &promise) != napi_ok)
    throw Napi::Error::New(env, "Failed to create promise");
  advance(env, state, {.input = StreamInput::ReadAsked, .call = deferred});
  return Napi::Value(env, promise);
}

}  // namespace

void register_event_stream_class(Napi::Env env, Napi::Object exports) {
  std::vector<napi_property_descriptor> properties = {method_property("next", js_method<event_stream_next>)};
  exports.Set("EventStream", kEventStreamClass.define(env, properties));
}

}  // namespace nyx::node
