#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "async/broadcast.hpp"
#include "async/clock.hpp"
#include "async/oneshot.hpp"
#include "async/rwlock.hpp"
#include "async/task.hpp"
#include "core/config/session_queue_config.hpp"
#include "core/events/agent_event.hpp"
#include "core/queue/command_reply.hpp"
#include "core/queue/external_task.hpp"
#include "core/queue/pending_external_tasks.hpp"
#include "core/queue/session_command.hpp"
#include "lane/metrics.hpp"
#include "lane/queue_manager.hpp"
#include "lane/storage.hpp"

namespace nyx::queue {

// A session's command queue: four prioritised lanes on the lane library, the
// per-lane handler settings, and the external tasks waiting for the host. It
// publishes its own events on the session's event broadcast; a run subscribes
// while it lasts to pass them on to its host.
class SessionLaneQueue {
 public:
  // Builds the queue from `config`, opening and reloading its storage
  // directory when one is set. Not started. Fails only when the storage
  // directory cannot be created ("Failed to create storage directory: {}").
  static async::Awaitable<std::shared_ptr<SessionLaneQueue>> create(
      std::string session_id, SessionQueueConfig config, async::broadcast::Sender<events::AgentEvent> events,
      std::shared_ptr<async::Clock> clock = async::Clock::real());

  // The same with the storage already open (or none); config.storage_path is
  // not looked at. Lane back-offs, time-outs and external waits run on `clock`.
  SessionLaneQueue(std::string session_id, const SessionQueueConfig& config,
                   async::broadcast::Sender<events::AgentEvent> events,
                   std::shared_ptr<lane::Storage> storage,
                   std::shared_ptr<async::Clock> clock = async::Clock::real());
  virtual ~SessionLaneQueue() = default;
  SessionLaneQueue(const SessionLaneQueue&) = delete;
  SessionLaneQueue& operator=(const SessionLaneQueue&) = delete;

  const std::string& session_id() const { return session_id_; }
  const std::shared_ptr<lane::QueueManager>& manager() const { return manager_; }
  // Present when metrics are enabled: the backend the manager reports to.
  const std::optional<lane::QueueMetrics>& metrics() const { return metrics_; }

  // The broadcast the queue publishes on.
  const async::broadcast::Sender<events::AgentEvent>& event_sender() const { return events_; }
  // A receiver of every queue event published from now on.
  async::broadcast::Receiver<events::AgentEvent> subscribe_events() const { return events_.subscribe(); }

  // submit() on the lane of the tool: Query for the read-only tools, Execute
  // for the rest.
  virtual async::Awaitable<async::oneshot::Receiver<CommandReply>> submit_by_tool(
      std::string tool_name, std::unique_ptr<SessionCommand> command);
  // Puts `command` on `lane` under the next task id ("{session}-{n}") with the
  // lane's current handler and gives the receiving end of its outcome. Never
  // fails itself: a refusal, the command's final failure, or a lane that drops
  // it ("Channel closed") arrives as the channel's failure.
  async::Awaitable<async::oneshot::Receiver<CommandReply>> submit(SessionLane lane,
                                                                  std::unique_ptr<SessionCommand> command);

  // What a call's submission hands back: a reply channel, or the lane's own
  // channel for the caller to await itself (reply_of() reads it), so that no
  // task sits between the lane and the caller.
  using LaneReceiver = async::oneshot::Receiver<lane::CommandResult>;
  using CallReceiver = std::variant<async::oneshot::Receiver<CommandReply>, LaneReceiver>;
  // submit_by_tool() for a caller that awaits the outcome itself; a refusal
  // arrives as the reply channel's failure.
  virtual async::Awaitable<CallReceiver> submit_call_by_tool(std::string tool_name,
                                                             std::unique_ptr<SessionCommand> command);
  // submit_call_by_tool() done at once when it need not wait, so a caller
  // racing it against its token spends no coroutine on it; otherwise the
  // submission still to be awaited (a handler being changed, a lane that
  // stores its commands first).
  using StartedCall = std::variant<CallReceiver, async::Awaitable<CallReceiver>>;
  virtual StartedCall start_call_by_tool(std::string tool_name, std::unique_ptr<SessionCommand> command);
  // The reply a lane's outcome gives; nothing ("Channel closed") when the
  // lane dropped the command.
  static CommandReply reply_of(std::optional<lane::CommandResult> outcome);

  async::Awaitable<std::optional<LaneHandlerConfig>> get_lane_handler(SessionLane lane);
  // Applies to submissions made from now on.
  async::Awaitable<void> set_lane_handler(SessionLane lane, LaneHandlerConfig handler);

  // Answers the waiting external task `task_id`: true when one was waiting.
  bool complete_external_task(const std::string& task_id, ExternalTaskResult result);
  // The external tasks waiting for the host, in no particular order.
  std::vector<ExternalTask> pending_external_tasks() const { return pending_->list(); }

  // Stops admission, then fails every waiting external task ("Session queue
  // is shutting down"); commands already admitted still run.
  void shutdown();
  // "Lane manager start failed: {}" / "Lane manager drain failed: {}".
  async::Awaitable<void> start();
  async::Awaitable<void> drain();

 private:
  // The lane's channel, or the refusal.
  using Submitted = std::variant<CommandFailure, LaneReceiver>;
  async::Awaitable<Submitted> submit_to_lane(SessionLane lane, std::unique_ptr<SessionCommand> command);
  // `command` under the next task id, as the lane's command.
  std::shared_ptr<lane::Command> adapt(SessionLane lane, LaneHandlerConfig handler,
                                       std::unique_ptr<SessionCommand> command);
  // The rest of submit_to_lane() once the command is adapted.
  async::Awaitable<Submitted> submit_adapted(SessionLane lane, std::shared_ptr<lane::Command> adapter);
  async::Awaitable<CallReceiver> submit_adapted_call(SessionLane lane,
                                                     std::shared_ptr<lane::Command> adapter);
  // A refusal as the reply channel's failure.
  static CallReceiver call_receiver(Submitted submitted);

  std::string session_id_;
  std::shared_ptr<lane::QueueManager> manager_;
  std::shared_ptr<PendingExternalTasks> pending_;
  async::RwLock handlers_mu_;
  std::map<SessionLane, LaneHandlerConfig> handlers_;
  async::broadcast::Sender<events::AgentEvent> events_;
  std::atomic<std::uint64_t> next_task_{1};
  std::optional<lane::QueueMetrics> metrics_;
  std::shared_ptr<async::Clock> clock_;
};

}  // namespace nyx::queue
