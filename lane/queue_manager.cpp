/*
 * Assembles a command queue from collected lanes and attachments, and keeps the handle of the task
 * that schedules it. The builder passes one storage and one clock to the queue and to each lane;
 * start() then spawns the scheduler and drain() collects its end. Both hold scheduler_mu_ while
 * they use the handle, so a finished task is joined once. Submissions go straight to the queue,
 * with telemetry recorded beside them.
 */
#include "lane/queue_manager.hpp"

#include "base/log.hpp"
#include "lane/telemetry.hpp"

namespace nyx::lane {
namespace {

// Call it only for a result that is not ok, because rethrowing a null exception_ptr is undefined.
std::string failure_text(const async::JoinResult<void>& result) {
  if (result.aborted()) return "task was cancelled";
  try {
    std::rethrow_exception(result.error());
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

}  // namespace

async::Awaitable<void> QueueManager::start() {
  NYX_LOG(Info, "nyx_lane::manager", "Starting queue scheduler");
  auto guard = co_await scheduler_mu_.lock();
  if (scheduler_ && !scheduler_->is_finished()) co_return;
  if (scheduler_) {
    auto result = co_await scheduler_->join_result();
    // Cleared before the throw, so the failure is reported once and the next start() finds no
    // handle to join.
    scheduler_.reset();
    if (!result.ok()) throw LaneError::other("Queue scheduler task failed: " + failure_text(result));
  }
  scheduler_.emplace(CommandQueue::spawn_scheduler(queue_));
}

async::Awaitable<void> QueueManager::drain() {
  co_await queue_->wait_for_idle();
  // The scheduler's loop ends normally only on a shutting-down queue, so joining it here without a
  // shutdown would wait on a task that keeps running.
  if (!queue_->is_shutting_down()) co_return;
  auto guard = co_await scheduler_mu_.lock();
  if (!scheduler_) co_return;
  auto result = co_await scheduler_->join_result();
  scheduler_.reset();
  if (!result.ok()) throw LaneError::other("Queue scheduler task failed: " + failure_text(result));
}

QueueManagerStats QueueManager::stats() const {
  QueueManagerStats s;
  s.lanes = queue_->status();
  for (const auto& [id, lane] : s.lanes) {
    s.total_pending += lane.pending;
    s.total_active += lane.active;
  }
  if (const auto& dlq = queue_->dlq()) s.dead_letter_count = dlq->size();
  return s;
}

async::Awaitable<async::oneshot::Receiver<CommandResult>> QueueManager::submit(
    std::string lane_id, std::shared_ptr<Command> command) {
  // Recorded first because the next line moves lane_id away. This is no coroutine, so the count is
  // made at the call, not when the result is awaited.
  record_submit(lane_id);
  return queue_->submit(std::move(lane_id), std::move(command));
}

std::optional<async::oneshot::Receiver<CommandResult>> QueueManager::try_submit(
    const std::string& lane_id, std::shared_ptr<Command>& command) {
  std::optional<async::oneshot::Receiver<CommandResult>> rx;
  try {
    rx = queue_->try_submit(lane_id, command);
  } catch (...) {
    // A throwing attempt is counted here, as submit() counts a refused one. An empty result is not
    // counted, so a caller that then falls back to submit() counts the command once.
    record_submit(lane_id);
    throw;
  }
  if (rx) record_submit(lane_id);
  return rx;
}

QueueManagerBuilder& QueueManagerBuilder::with_lane(std::string id, LaneConfig config,
                                                    std::uint8_t priority) {
  lanes_.insert_or_assign(std::move(id), std::pair{std::move(config), priority});
  return *this;
}

QueueManagerBuilder& QueueManagerBuilder::with_dlq(std::size_t size) {
  dlq_size_ = size;
  return *this;
}

QueueManagerBuilder& QueueManagerBuilder::with_storage(std::shared_ptr<Storage> storage) {
  storage_ = std::move(storage);
  return *this;
}

QueueManagerBuilder& QueueManagerBuilder::with_metrics(QueueMetrics metrics) {
  metrics_ = std::move(metrics);
  return *this;
}

QueueManagerBuilder& QueueManagerBuilder::with_alerts(std::shared_ptr<AlertManager> alerts) {
  alerts_ = std::move(alerts);
  return *this;
}

QueueManagerBuilder& QueueManagerBuilder::with_clock(std::shared_ptr<async::Clock> clock) {
  clock_ = std::move(clock);
  return *this;
}

std::shared_ptr<QueueManager> QueueManagerBuilder::build() const {
  CommandQueue::Options options;
  if (dlq_size_) options.dlq = std::make_shared<DeadLetterQueue>(*dlq_size_);
  options.storage = storage_;
  options.clock = clock_;
  auto queue = std::make_shared<CommandQueue>(emitter_, std::move(options));
  for (const auto& [id, def] : lanes_) {
    // The definition is copied into the lane, so the builder keeps its own and can build again.
    queue->register_lane(std::make_shared<Lane>(id, def.first, def.second, storage_, clock_));
  }
  return std::make_shared<QueueManager>(std::move(queue), metrics_, alerts_);
}

}  // namespace nyx::lane
