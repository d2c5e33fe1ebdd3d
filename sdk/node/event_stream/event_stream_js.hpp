#pragma once

// The JavaScript `EventStream` class: the events of one streamed request,
// one per `next()` call. Its end is reported only after the session has
// been released, so a host that has seen it may send the next request.

#include <atomic>
#include <cstddef>
#include <memory>
#include <optional>

#include <napi.h>

#include "async/mpsc.hpp"
#include "async/mutex.hpp"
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

  // Each event goes to one call, in the order the calls take the lock.
  async::Mutex receiver_mu;
  async::mpsc::Receiver<events::AgentEvent> receiver;
  std::atomic<bool> finished{false};
  // JavaScript thread only: next() calls sent to the runtime and not yet
  // settled. With none, no task holds the receiver, so a call may take a
  // buffered event right away without breaking the order of the calls.
  std::atomic<std::size_t> calls_in_flight{0};
  // The session's admission guard; awaited once, by the call meeting the end.
  async::Mutex slot_mu;
  std::optional<async::JoinHandle<void>> guard_task;
};

using EventStreamRecord = std::shared_ptr<EventStreamState>;

inline constexpr NativeClass<EventStreamRecord> kEventStreamClass{"EventStream"};

void register_event_stream_class(Napi::Env env, Napi::Object exports);

}  // namespace nyx::node
