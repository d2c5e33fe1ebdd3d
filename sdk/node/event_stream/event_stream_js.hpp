#pragma once

// The JavaScript `EventStream` class: the events of one streamed request,
// one per `next()` call, in call order however the calls overlap. Its end
// (and the run's last event) is handed out only after the session has been
// released, so a host that has seen it may send the next request.

#include <deque>
#include <memory>
#include <optional>

#include <napi.h>

#include "async/mpsc.hpp"
#include "async/task.hpp"
#include "core/events/agent_event.hpp"
#include "sdk/node/event_stream/event_stream_phase.hpp"
#include "sdk/node/native_class.hpp"

namespace nyx::node {

struct EventStreamState {
  EventStreamState(async::mpsc::Receiver<events::AgentEvent> events, async::JoinHandle<void> guard)
      : receiver(std::move(events)), guard_task(std::move(guard)) {}
  // The guard is let go, never aborted: dropping the stream cancels nothing.
  ~EventStreamState() {
    if (guard_task) guard_task->detach();
  }
  EventStreamState(const EventStreamState&) = delete;
  EventStreamState& operator=(const EventStreamState&) = delete;

  // Read, and its wake armed, on the JavaScript thread only.
  async::mpsc::Receiver<events::AgentEvent> receiver;
  // The session's admission guard; awaited once, by the release's fetch.
  std::optional<async::JoinHandle<void>> guard_task;
  // The stream's last event, taken by a read before it may go out (it waits
  // for the session's release): the release's fetch takes it, and a read
  // finds it again when that fetch could not start. The JavaScript thread
  // touches it only outside phase Releasing.
  std::optional<events::AgentEvent> held;

  // JavaScript thread only: the stream's phase, and the next() calls waiting
  // for an event, in call order.
  StreamPhase phase = StreamPhase::Idle;
  std::deque<napi_deferred> waiting;
};

using EventStreamRecord = std::shared_ptr<EventStreamState>;

inline constexpr NativeClass<EventStreamRecord> kEventStreamClass{"EventStream"};

void register_event_stream_class(Napi::Env env, Napi::Object exports);

}  // namespace nyx::node
