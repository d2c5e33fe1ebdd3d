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

  // Read on the JavaScript thread, which is woken when a call waits and the
  // channel is empty, and by the one fetch that meets the stream's end.
  async::mpsc::Receiver<events::AgentEvent> receiver;
  // The session's admission guard; awaited once, by the fetch meeting the end.
  std::optional<async::JoinHandle<void>> guard_task;
  // The stream's last event, taken by a next() call before it may go out (it
  // waits for the session's release): the next fetch starts from it. The
  // JavaScript thread touches it only while no fetch is on its way.
  std::optional<events::AgentEvent> held;

  // JavaScript thread only. next() calls waiting for an event (in call
  // order; never empty while a fetch or a wake is on its way), whether one
  // is, and whether the end was fetched.
  std::deque<napi_deferred> waiting;
  bool fetching = false;
  bool finished = false;
};

using EventStreamRecord = std::shared_ptr<EventStreamState>;

inline constexpr NativeClass<EventStreamRecord> kEventStreamClass{"EventStream"};

void register_event_stream_class(Napi::Env env, Napi::Object exports);

}  // namespace nyx::node
