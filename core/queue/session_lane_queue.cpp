/*
 * Puts a session's commands on the lanes of the lane library and turns what comes back into
 * replies. A submission picks a lane, reads that lane's handler settings, wraps the command in an
 * adapter with a fresh task number and hands it to the manager; a refusal becomes a failure in the
 * reply channel instead of an exception. One path forwards the outcome through a small task, while
 * the call path gives the caller the lane's own channel. Commands that wait for the host sit in a
 * table shared with the adapters, which completion and shutdown empty.
 */
#include "core/queue/session_lane_queue.hpp"

#include <exception>
#include <utility>

#include <fmt/format.h>

#include <boost/asio/this_coro.hpp>
#include "async/own_cancellation.hpp"
#include "async/task.hpp"
#include "base/error.hpp"

#include "core/queue/session_command_adapter.hpp"
#include "core/queue/session_lanes.hpp"
#include "lane/alert_manager.hpp"
#include "lane/lane_event.hpp"
#include "lane/local_storage.hpp"

namespace nyx::queue {
namespace {

constexpr std::size_t kLaneEventCapacity = 100;
// Used when the dead-letter queue is enabled without a size; a configured size of 5 replaces it.
constexpr std::size_t kDefaultDlqSize = 1000;
constexpr std::size_t kQueueDepthWarning = 50;
constexpr std::size_t kQueueDepthCritical = 100;

// Passes the lane's single final outcome on to the submitter; a submitter
// that stopped waiting is not told. It runs on the submitter's strand and
// ends with the send, so the submitter resumes here rather than after
// another hand-off.
async::Awaitable<void> forward_outcome(async::oneshot::Receiver<lane::CommandResult> from,
                                       async::oneshot::Sender<CommandReply> to) {
  // An empty result means the lane let go of the command without answering, which reply_of() turns
  // into the "Channel closed" failure.
  auto outcome = co_await from.recv();
  to.send_here(SessionLaneQueue::reply_of(std::move(outcome)));
}

}  // namespace

async::Awaitable<std::shared_ptr<SessionLaneQueue>> SessionLaneQueue::create(
    std::string session_id, SessionQueueConfig config, async::broadcast::Sender<events::AgentEvent> events,
    std::shared_ptr<async::Clock> clock) {
  // Stays null when no path is set, and the constructor then builds the manager without storage.
  std::shared_ptr<lane::Storage> storage;
  if (config.storage_path) storage = co_await lane::LocalStorage::open(*config.storage_path);
  co_return std::make_shared<SessionLaneQueue>(std::move(session_id), config, std::move(events),
                                               std::move(storage), std::move(clock));
}

SessionLaneQueue::SessionLaneQueue(std::string session_id, const SessionQueueConfig& config,
                                   async::broadcast::Sender<events::AgentEvent> events,
                                   std::shared_ptr<lane::Storage> storage,
                                   std::shared_ptr<async::Clock> clock)
    : session_id_(std::move(session_id)),
      pending_(std::make_shared<PendingExternalTasks>()),
      events_(std::move(events)),
      clock_(std::move(clock)) {
  lane::QueueManagerBuilder builder{lane::EventEmitter(kLaneEventCapacity)};
  builder.with_clock(clock_);
  for (SessionLane lane : kSessionLanes) {
    builder.with_lane(std::string(lane_id(lane)), session_lane_config(lane, config),
                      session_lane_priority(lane));
  }
  if (config.enable_dlq)
    builder.with_dlq(static_cast<std::size_t>(config.dlq_max_size.value_or(kDefaultDlqSize)));
  if (config.enable_metrics) {
    metrics_ = lane::QueueMetrics::local();
    builder.with_metrics(*metrics_);
  }
  if (config.enable_alerts) {
    builder.with_alerts(lane::AlertManager::with_queue_depth_alerts(kQueueDepthWarning, kQueueDepthCritical));
  }
  if (storage) builder.with_storage(std::move(storage));
  manager_ = builder.build();
  // Filled without taking handlers_mu_, as no other code can reach the queue during construction.
  // Every lane gets an entry here, so later lookups find one.
  for (SessionLane lane : kSessionLanes) handlers_[lane] = config.handler_config(lane);
}

async::Awaitable<async::oneshot::Receiver<CommandReply>> SessionLaneQueue::submit_by_tool(
    std::string tool_name, std::unique_ptr<SessionCommand> command) {
  return submit(lane_from_tool_name(tool_name), std::move(command));
}

async::Awaitable<async::oneshot::Receiver<CommandReply>> SessionLaneQueue::submit(
    SessionLane lane, std::unique_ptr<SessionCommand> command) {
  auto [tx, rx] = async::oneshot::channel<CommandReply>();
  auto submitted = co_await submit_to_lane(lane, std::move(command));
  if (auto* refusal = std::get_if<CommandFailure>(&submitted)) {
    // The failure is already in the channel when the receiver is returned, so no forwarding task
    // is needed for a refusal.
    tx.send(std::move(*refusal));
    co_return std::move(rx);
  }
  // The detached task owns both channel ends, so the forwarding does not depend on this
  // coroutine's frame, which ends at the return below.
  async::spawn(co_await boost::asio::this_coro::executor,
               forward_outcome(std::get<LaneReceiver>(std::move(submitted)), std::move(tx)))
      .detach();
  co_return std::move(rx);
}

async::Awaitable<SessionLaneQueue::CallReceiver> SessionLaneQueue::submit_call_by_tool(
    std::string tool_name, std::unique_ptr<SessionCommand> command) {
  co_return call_receiver(co_await submit_to_lane(lane_from_tool_name(tool_name), std::move(command)));
}

SessionLaneQueue::StartedCall SessionLaneQueue::start_call_by_tool(std::string tool_name,
                                                                   std::unique_ptr<SessionCommand> command) {
  // Worked out before tool_name is moved into the fallback below.
  const SessionLane lane = lane_from_tool_name(tool_name);
  std::optional<LaneHandlerConfig> handler;
  // This function is no coroutine and cannot wait for the lock. If the lock is not to be had,
  // `handler` stays empty and the command is still untouched, so the awaited path can take it over
  // whole. The guard ends with this block, before the submission.
  if (auto guard = handlers_mu_.try_read()) {
    auto it = handlers_.find(lane);
    // A lane without an entry falls back to default settings, as it does in submit_to_lane(), so
    // both paths treat it alike.
    handler = it == handlers_.end() ? LaneHandlerConfig{} : it->second;
  }
  if (!handler) return StartedCall(submit_call_by_tool(std::move(tool_name), std::move(command)));
  // This uses up a task number. From here on the fallback must carry this same adapter; going back
  // through submit_call_by_tool() would number the command a second time.
  auto adapter = adapt(lane, *handler, std::move(command));
  std::optional<LaneReceiver> lane_rx;
  try {
    // The adapter is passed without a move because it is needed again below when the lane cannot
    // take the command at once.
    lane_rx = manager_->try_submit(std::string(lane_id(lane)), adapter);
  } catch (const std::exception& e) {
    return StartedCall(call_receiver(Submitted(CommandFailure{e.what()})));
  }
  // An empty result is no refusal: the submission has to be awaited, and the caller receives the
  // coroutine that does so.
  if (!lane_rx) return StartedCall(submit_adapted_call(lane, std::move(adapter)));
  return StartedCall(CallReceiver(std::move(*lane_rx)));
}

SessionLaneQueue::CallReceiver SessionLaneQueue::call_receiver(Submitted submitted) {
  if (auto* refusal = std::get_if<CommandFailure>(&submitted)) {
    // Filled before it is returned, so the caller reads a refusal the same way as a reply that was
    // sent earlier.
    auto [tx, rx] = async::oneshot::channel<CommandReply>();
    tx.send(std::move(*refusal));
    return CallReceiver(std::move(rx));
  }
  return CallReceiver(std::get<LaneReceiver>(std::move(submitted)));
}

CommandReply SessionLaneQueue::reply_of(std::optional<lane::CommandResult> outcome) {
  if (!outcome) return CommandFailure{"Channel closed"};
  if (auto* value = std::get_if<json::Value>(&*outcome)) return std::move(*value);
  // The error's full text is passed on, including any prefix the lane puts before the command's
  // own message.
  return CommandFailure{std::get<lane::LaneError>(*outcome).what()};
}

async::Awaitable<SessionLaneQueue::Submitted> SessionLaneQueue::submit_to_lane(
    SessionLane lane, std::unique_ptr<SessionCommand> command) {
  LaneHandlerConfig handler = (co_await get_lane_handler(lane)).value_or(LaneHandlerConfig{});
  co_return co_await submit_adapted(lane, adapt(lane, handler, std::move(command)));
}

std::shared_ptr<lane::Command> SessionLaneQueue::adapt(SessionLane lane, LaneHandlerConfig handler,
                                                       std::unique_ptr<SessionCommand> command) {
  // fetch_add gives the value before the increment and the counter starts at 1, so the first
  // command of session "abc" is "abc-1" and the next "abc-2", whatever their lanes. The number is
  // spent even if the manager then refuses the command.
  std::uint64_t number = next_task_.fetch_add(1);
  return std::make_shared<SessionCommandAdapter>(
      SessionCommandAdapter::Submission{fmt::format("{}-{}", session_id_, number), session_id_, lane,
                                        handler},
      std::move(command), pending_, events_, clock_);
}

async::Awaitable<SessionLaneQueue::Submitted> SessionLaneQueue::submit_adapted(
    SessionLane lane, std::shared_ptr<lane::Command> adapter) {
  std::optional<LaneReceiver> lane_rx;
  // Holds the message until the handler is left, because co_await is not allowed inside a catch
  // block and the cancellation check below needs it.
  std::optional<std::string> refusal;
  try {
    lane_rx.emplace(co_await manager_->submit(std::string(lane_id(lane)), std::move(adapter)));
  } catch (const std::exception& e) {
    refusal = e.what();
  }
  if (refusal) {
    // A submitter cancelled mid-submission stays cancelled.
    co_await async::throw_if_cancelled();
    co_return Submitted(CommandFailure{std::move(*refusal)});
  }
  co_return Submitted(std::move(*lane_rx));
}

async::Awaitable<SessionLaneQueue::CallReceiver> SessionLaneQueue::submit_adapted_call(
    SessionLane lane, std::shared_ptr<lane::Command> adapter) {
  co_return call_receiver(co_await submit_adapted(lane, std::move(adapter)));
}

async::Awaitable<std::optional<LaneHandlerConfig>> SessionLaneQueue::get_lane_handler(SessionLane lane) {
  auto guard = co_await handlers_mu_.read();
  auto it = handlers_.find(lane);
  if (it == handlers_.end()) co_return std::nullopt;
  // Returns a copy made under the read lock, so a later set_lane_handler() does not alter settings
  // already handed out.
  co_return it->second;
}

async::Awaitable<void> SessionLaneQueue::set_lane_handler(SessionLane lane, LaneHandlerConfig handler) {
  auto guard = co_await handlers_mu_.write();
  handlers_[lane] = handler;
}

bool SessionLaneQueue::complete_external_task(const std::string& task_id, ExternalTaskResult result) {
  // Taking the entry out of the table is what makes completion happen once: a second call for the
  // same id finds nothing, publishes nothing and returns false.
  auto entry = pending_->take(task_id);
  if (!entry) return false;
  // Published before the answer is sent, so the completion is on the broadcast before the waiting
  // command can go on.
  events_.send(events::AgentEvent(events::ExternalTaskCompleted{task_id, session_id_, result.success}));
  if (result.success) {
    entry->answer.send(std::move(result.result));
  } else {
    entry->answer.send(CommandFailure{result.error.value_or("External task failed")});
  }
  return true;
}

void SessionLaneQueue::shutdown() {
  // The order matters. New external tasks are turned away first, then the manager stops admission,
  // and the table is emptied last; emptying it earlier would let a task register afterwards and be
  // left waiting.
  pending_->mark_shutting_down();
  manager_->shutdown();
  for (auto& entry : pending_->take_all()) {
    events_.send(events::AgentEvent(events::ExternalTaskCompleted{entry.task.task_id, session_id_, false}));
    entry.answer.send(CommandFailure{"Session queue is shutting down"});
  }
}

async::Awaitable<void> SessionLaneQueue::start() {
  std::optional<std::string> failure;
  try {
    co_await manager_->start();
  } catch (const std::exception& e) {
    // A cancelled wait stays a cancellation, so a time-out around it is seen as one.
    if (async::is_operation_aborted(std::current_exception())) throw;
    // Keeps the message so that the Error thrown below can carry it behind the "Lane manager start
    // failed: " prefix.
    failure = e.what();
  }
  if (failure) throw Error(fmt::format("Lane manager start failed: {}", *failure));
}

// Treats failures as start() does: a cancellation passes through unchanged, and any other standard
// exception is rethrown as an Error with its own prefix.
async::Awaitable<void> SessionLaneQueue::drain() {
  std::optional<std::string> failure;
  try {
    co_await manager_->drain();
  } catch (const std::exception& e) {
    // A cancelled wait stays a cancellation, so a time-out around it is seen as one.
    if (async::is_operation_aborted(std::current_exception())) throw;
    failure = e.what();
  }
  if (failure) throw Error(fmt::format("Lane manager drain failed: {}", *failure));
}

}  // namespace nyx::queue
