#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "async/clock.hpp"
#include "async/oneshot.hpp"
#include "async/task.hpp"
#include "lane/command.hpp"
#include "lane/dead_letter_queue.hpp"
#include "lane/dispatch.hpp"
#include "lane/lane.hpp"
#include "lane/lane_event.hpp"
#include "lane/queue_lifecycle.hpp"
#include "lane/storage.hpp"

namespace nyx::lane {

// The lanes of one queue: admits submissions, places each command in its
// lane and hands the submitter a one-shot channel for the final result.
// While the scheduler task (spawn_scheduler) runs, its dispatch starts each
// command as one of its tasks (command_task.hpp).
class CommandQueue final : public std::enable_shared_from_this<CommandQueue>, private DispatchTarget {
 public:
  struct Options {
    std::shared_ptr<DeadLetterQueue> dlq;  // receives commands that failed for good
    std::shared_ptr<Storage> storage;      // the queue-wide store (lanes hold their own handle)
    // Back-offs and command time-outs run on it; tests pass a ManualClock.
    std::shared_ptr<async::Clock> clock = async::Clock::real();
  };

  explicit CommandQueue(EventEmitter emitter) : CommandQueue(std::move(emitter), Options{}) {}
  CommandQueue(EventEmitter emitter, Options options);

  // A lane registered under the same id before is replaced.
  void register_lane(std::shared_ptr<Lane> lane);

  // The reply receiver; throws LaneError ShutdownInProgress or LaneNotFound.
  async::Awaitable<async::oneshot::Receiver<CommandResult>> submit(std::string lane_id,
                                                                   std::shared_ptr<Command> command);
  // submit() without suspending: nothing, with `command` left as it was, when
  // the lane stores its commands first (submit() waits for the store).
  std::optional<async::oneshot::Receiver<CommandResult>> try_submit(const std::string& lane_id,
                                                                    std::shared_ptr<Command>& command);

  // Per lane id; lanes are read one at a time, not as one snapshot.
  std::map<std::string, LaneStatus> status() const;
  bool is_idle() const override;
  // Returns once nothing is in flight and every lane is idle.
  async::Awaitable<void> wait_for_idle();
  // Stops admission; waiting and retried commands still run. The first call
  // sends "queue.shutdown.started".
  void shutdown();
  bool is_shutting_down() const { return lifecycle_->is_shutting_down(); }

  // Starts the scheduler task, which runs dispatch, on the current runtime.
  // It ends once the queue is shutting down and idle, after sending
  // "queue.shutdown.complete".
  static async::JoinHandle<void> spawn_scheduler(std::shared_ptr<CommandQueue> queue);

  const EventEmitter& emitter() const { return emitter_; }
  const std::shared_ptr<DeadLetterQueue>& dlq() const { return options_.dlq; }
  const std::shared_ptr<Storage>& storage() const { return options_.storage; }
  const std::shared_ptr<async::Clock>& clock() const { return options_.clock; }
  const std::shared_ptr<QueueLifecycle>& lifecycle() const { return lifecycle_; }

  Dispatch& dispatch() { return dispatch_; }

  // For a command task that found nothing to run: waits until a start hands
  // it the next command, so a command run at once costs no task of its own.
  // Nothing, at once, unless the scheduler runs, and once it ends.
  static async::Awaitable<std::optional<Dispatch::Taken>> wait_for_next(std::shared_ptr<CommandQueue> queue);

 private:
  struct IdleTask;
  std::shared_ptr<IdleTask> take_idle_task();
  // Lets command tasks wait for the next command, or ends every wait.
  void set_idle_tasks_open(bool open);

  std::shared_ptr<const LaneList> lanes() const override;
  void start(std::shared_ptr<Lane> lane, CommandWrapper command) override;
  static async::Awaitable<void> run_scheduler(std::shared_ptr<CommandQueue> queue);
  std::shared_ptr<Lane> find_lane(const std::string& lane_id) const;
  // The permit of a command for `lane`; LaneError when it is refused.
  WorkPermit admit(const std::shared_ptr<Lane>& lane, const std::string& lane_id);

  mutable std::mutex lanes_mu_;
  std::unordered_map<std::string, std::shared_ptr<Lane>> lanes_;
  std::shared_ptr<const LaneList> lane_list_ = std::make_shared<const LaneList>();  // rebuilt on register
  EventEmitter emitter_;
  std::shared_ptr<QueueLifecycle> lifecycle_;
  Options options_;
  Dispatch dispatch_;
  std::mutex idle_mu_;
  bool idle_open_ = false;                       // while the scheduler runs
  std::vector<std::shared_ptr<IdleTask>> idle_;  // the latest last
};

}  // namespace nyx::lane
