#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "async/clock.hpp"
#include "async/mutex.hpp"
#include "async/task.hpp"
#include "lane/alert_manager.hpp"
#include "lane/command_queue.hpp"
#include "lane/metrics.hpp"

namespace nyx::lane {

struct QueueManagerStats {
  std::map<std::string, LaneStatus> lanes;
  std::size_t total_pending = 0;
  std::size_t total_active = 0;
  std::size_t dead_letter_count = 0;
};

// One command queue with its observers, and the handle of its scheduler.
class QueueManager {
 public:
  QueueManager(std::shared_ptr<CommandQueue> queue, std::optional<QueueMetrics> metrics,
               std::shared_ptr<AlertManager> alerts)
      : queue_(std::move(queue)), metrics_(std::move(metrics)), alerts_(std::move(alerts)) {}

  // Starts the scheduler unless it runs. A scheduler that ended normally is
  // replaced; one that failed is reported once with LaneError::Other
  // "Queue scheduler task failed: {error}" and the next start starts anew.
  async::Awaitable<void> start();
  // Stops admission (the first call sends "queue.shutdown.started").
  void shutdown() { queue_->shutdown(); }
  // Waits until the queue is idle and, once shutting down, for the
  // scheduler to end.
  async::Awaitable<void> drain();
  QueueManagerStats stats() const;
  // Counts the submission, then submits (LaneError on refusal).
  async::Awaitable<async::oneshot::Receiver<CommandResult>> submit(std::string lane_id,
                                                                   std::shared_ptr<Command> command);
  // The same without suspending: nothing, and nothing counted, when the lane
  // stores its commands first (CommandQueue::try_submit).
  std::optional<async::oneshot::Receiver<CommandResult>> try_submit(const std::string& lane_id,
                                                                    std::shared_ptr<Command>& command);

  const std::shared_ptr<CommandQueue>& queue() const { return queue_; }
  const std::optional<QueueMetrics>& metrics() const { return metrics_; }
  const std::shared_ptr<AlertManager>& alerts() const { return alerts_; }

 private:
  std::shared_ptr<CommandQueue> queue_;
  async::Mutex scheduler_mu_;
  std::optional<async::JoinHandle<void>> scheduler_;
  std::optional<QueueMetrics> metrics_;
  std::shared_ptr<AlertManager> alerts_;
};

// Collects lanes and attachments, then builds the manager.
class QueueManagerBuilder {
 public:
  explicit QueueManagerBuilder(EventEmitter emitter) : emitter_(std::move(emitter)) {}

  // A definition under the same id is replaced.
  QueueManagerBuilder& with_lane(std::string id, LaneConfig config, std::uint8_t priority);
  QueueManagerBuilder& with_dlq(std::size_t size);
  QueueManagerBuilder& with_storage(std::shared_ptr<Storage> storage);
  QueueManagerBuilder& with_metrics(QueueMetrics metrics);
  QueueManagerBuilder& with_alerts(std::shared_ptr<AlertManager> alerts);
  // Back-offs, time-outs and rate limits run on it (tests pass a ManualClock).
  QueueManagerBuilder& with_clock(std::shared_ptr<async::Clock> clock);

  const std::map<std::string, std::pair<LaneConfig, std::uint8_t>>& lanes() const { return lanes_; }

  // The manager, its scheduler not yet started.
  std::shared_ptr<QueueManager> build() const;

 private:
  std::optional<std::size_t> dlq_size_;
  EventEmitter emitter_;
  std::map<std::string, std::pair<LaneConfig, std::uint8_t>> lanes_;
  std::shared_ptr<Storage> storage_;
  std::optional<QueueMetrics> metrics_;
  std::shared_ptr<AlertManager> alerts_;
  std::shared_ptr<async::Clock> clock_ = async::Clock::real();
};

}  // namespace nyx::lane
