#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "async/clock.hpp"
#include "async/notify.hpp"
#include "async/task.hpp"
#include "lane/lane.hpp"
#include "lane/lane_event.hpp"
#include "lane/queue_lifecycle.hpp"

namespace nyx::lane {

// The queue a dispatch serves: the lanes it passes over and the start of one
// admitted command's task.
class DispatchTarget {
 public:
  using LaneList = std::vector<std::pair<std::string, std::shared_ptr<Lane>>>;

  virtual std::shared_ptr<const LaneList> lanes() const = 0;
  // `command` was taken from `lane`, which counts it as active.
  virtual void start(std::shared_ptr<Lane> lane, CommandWrapper command) = 0;
  virtual bool is_idle() const = 0;

 protected:
  ~DispatchTarget() = default;
};

// Starts waiting commands when something changed: a submission, a finished
// attempt, a retry back in its lane, a rate-limited lane's next token. There
// is no ticker: between those, nothing wakes it.
class Dispatch {
 public:
  // `target` outlives the dispatch; time-dependent waits run on `clock`.
  Dispatch(DispatchTarget& target, EventEmitter emitter, std::shared_ptr<QueueLifecycle> lifecycle,
           std::shared_ptr<async::Clock> clock);

  // Passes until none starts a command; does nothing unless run() runs. One
  // caller passes at a time; a call made meanwhile makes it pass again.
  void pass();

  // A command a pass took for its caller to run.
  struct Taken {
    std::shared_ptr<Lane> lane;
    CommandWrapper command;
  };
  // As pass(), but the first command it starts is handed to the caller
  // instead of spawned: a finished command's task runs the next one itself.
  std::optional<Taken> pass_and_take();

  // Lets pass() start commands, and keeps one alarm for the earliest token a
  // waiting rate-limited lane needs. Returns once the queue is shutting down
  // and idle; cancelling it stops dispatch too.
  async::Awaitable<void> run();

  // Wakes run() to look at the queue again (shutdown has begun).
  void wake() { wake_->notify_waiters(); }

  // Puts a failed command back in its lane once its back-off has passed and
  // passes. The caller keeps the target alive until this ends.
  async::Awaitable<void> requeue_after(std::shared_ptr<Lane> lane, CommandWrapper command,
                                       std::chrono::nanoseconds backoff);

 private:
  // Starts at most one command, in priority order; true when it did.
  // `token_due` is lowered to the next token of a lane that waits only for one.
  // The first command started goes to `taken` when one is given.
  bool start_one(async::Clock::TimePoint& token_due, std::optional<Taken>* taken);
  void pass_impl(std::optional<Taken>* taken);

  DispatchTarget& target_;
  EventEmitter emitter_;
  std::shared_ptr<QueueLifecycle> lifecycle_;
  std::shared_ptr<async::Clock> clock_;
  std::atomic<bool> running_{false};
  std::atomic<std::uint64_t> requests_{0};
  // The earliest next token the last full pass waited for, as a count of
  // the clock's ticks; max when none.
  std::atomic<async::Clock::Duration::rep> token_due_{async::Clock::Duration::max().count()};
  // Shared with the alarm's callback.
  std::shared_ptr<async::Notify> wake_ = std::make_shared<async::Notify>();
};

}  // namespace nyx::lane
