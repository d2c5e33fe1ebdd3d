#pragma once

#include <memory>
#include <optional>

#include "async/cancellation_token.hpp"
#include "async/mpsc.hpp"
#include "async/task.hpp"
#include "core/events/agent_event.hpp"
#include "core/queue/session_lane_queue.hpp"

namespace nyx::agent {

// Copies the session queue's own events into a run's event stream for as
// long as the run lasts. Owns its task: destroying the forwarder stops it
// (an event received but not yet passed on is lost).
class QueueEventForwarder {
 public:
  QueueEventForwarder() = default;

  // Subscribes to the queue's events now (earlier ones are never seen) and
  // starts the forwarding task on the current runtime; without a queue or a
  // run channel no task is started. The task ends on the first of: the
  // token cancelled, the run's receiver gone, the broadcast closed, or this
  // subscriber lagging behind the broadcast (events were lost; it stops
  // rather than pass on a stream with a hole). Nothing is reported.
  static QueueEventForwarder start(std::shared_ptr<queue::SessionLaneQueue> command_queue,
                                   std::optional<async::mpsc::Sender<events::AgentEvent>> event_tx,
                                   async::CancellationToken cancel_token);

  bool has_task() const { return task_.valid(); }
  // Whether the task has ended on its own.
  bool finished() const { return task_.is_finished(); }

 private:
  explicit QueueEventForwarder(async::JoinHandle<void> task) : task_(std::move(task)) {}
  async::JoinHandle<void> task_;
};

}  // namespace nyx::agent
