#pragma once

#include <memory>
#include <string>

#include "async/broadcast.hpp"
#include "async/oneshot.hpp"
#include "async/task.hpp"
#include "core/events/agent_event.hpp"
#include "core/queue/command_reply.hpp"
#include "core/queue/session_command.hpp"

namespace nyx::queue {

// A session's command queue. It publishes its own events on the session's
// event broadcast; a run subscribes while it lasts to pass them on to its host.
class SessionLaneQueue {
 public:
  explicit SessionLaneQueue(async::broadcast::Sender<events::AgentEvent> events)
      : events_(std::move(events)) {}
  virtual ~SessionLaneQueue() = default;
  SessionLaneQueue(const SessionLaneQueue&) = delete;
  SessionLaneQueue& operator=(const SessionLaneQueue&) = delete;

  // The broadcast the queue publishes on.
  const async::broadcast::Sender<events::AgentEvent>& event_sender() const { return events_; }
  // A receiver of every queue event published from now on.
  async::broadcast::Receiver<events::AgentEvent> subscribe_events() const { return events_.subscribe(); }

  // Puts `command` on the lane for the tool `tool_name` and gives the
  // receiving end of its result channel; the channel closes without a value
  // when the command is dropped unrun. Without lanes the command starts at
  // once on its own task.
  virtual async::Awaitable<async::oneshot::Receiver<CommandReply>> submit_by_tool(
      std::string tool_name, std::unique_ptr<SessionCommand> command);

 private:
  async::broadcast::Sender<events::AgentEvent> events_;
};

}  // namespace nyx::queue
