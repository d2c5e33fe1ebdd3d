#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "async/clock.hpp"
#include "async/oneshot.hpp"
#include "lane/command.hpp"
#include "lane/lane_config.hpp"
#include "lane/queue_lifecycle.hpp"
#include "lane/storage.hpp"

namespace nyx::lane {

// One admitted command while it waits, runs and backs off. Dropping it
// releases its permit; dropping it with its reply unsent closes the
// submitter's channel.
struct CommandWrapper {
  std::optional<async::oneshot::Sender<CommandResult>> reply;
  std::string id;
  std::string lane_id;
  std::string command_type;
  LaneRetryPolicy retry_policy;  // copied at submission
  std::optional<std::chrono::nanoseconds> timeout;
  std::shared_ptr<Command> command;
  std::optional<WorkPermit> permit;
  time::Timestamp created_at;
  std::uint32_t retry_count = 0;
};

// The mutable part of a lane.
struct LaneState {
  LaneConfig config;
  std::deque<CommandWrapper> pending;  // oldest first
  std::size_t active = 0;
  std::size_t retrying = 0;
  bool under_pressure = false;
  std::uint8_t priority;  // base priority; lower is served first

  LaneState(LaneConfig c, std::uint8_t p) : config(std::move(c)), priority(p) {}
  bool is_idle() const { return pending.empty() && active == 0 && retrying == 0; }
  // A command waits and a slot is free.
  bool can_start() const { return active < config.effective_max_concurrency() && !pending.empty(); }
};

// Counts of one lane as the queue's status shows them.
struct LaneStatus {
  std::size_t pending = 0;  // waiting plus backing off
  std::size_t active = 0;
  std::size_t min_concurrency = 0;
  std::size_t max_concurrency = 0;
  friend bool operator==(const LaneStatus&, const LaneStatus&) = default;
};

// One lane of a queue. The state is locked only for short copies and single
// queue operations, never across a wait.
class Lane {
 public:
  Lane(std::string id, LaneConfig config, std::uint8_t priority,
       std::shared_ptr<async::Clock> clock = async::Clock::real());
  Lane(std::string id, LaneConfig config, std::uint8_t priority, std::shared_ptr<Storage> storage,
       std::shared_ptr<async::Clock> clock = async::Clock::real());

  const std::string& id() const { return id_; }
  const RateLimiter& rate_limiter() const { return rate_limiter_; }
  const std::optional<PriorityBooster>& booster() const { return booster_; }
  const std::shared_ptr<Storage>& storage() const { return storage_; }

  // Places an admitted command at the back (step 3 of submission); returns
  // the reply receiver.
  async::Awaitable<async::oneshot::Receiver<CommandResult>> enqueue_with_permit(
      std::shared_ptr<Command> command, WorkPermit permit);
  // As enqueue_with_permit, for a lane without storage: nothing to wait for.
  async::oneshot::Receiver<CommandResult> enqueue_unstored(std::shared_ptr<Command> command,
                                                           WorkPermit permit);

  // The front command when a slot is free (active then counts it).
  std::optional<CommandWrapper> try_dequeue();
  void mark_completed();
  // Counts a failed command as backing off; the caller re-queues it after
  // the back-off with requeue().
  void begin_retry();
  void requeue(CommandWrapper wrapper);

  bool is_idle() const;
  LaneStatus status() const;
  std::uint8_t base_priority() const;

  // What one scheduling pass reads of the lane, taken under one lock.
  struct PassView {
    const char* pressure_event = nullptr;  // the pressure event key to send, if any
    std::uint8_t priority = 0;             // base priority, boosted from the oldest waiting command's age
    bool can_dispatch = false;             // a command waits and a slot is free
  };
  // Does the pressure bookkeeping of the pass; `now` matters only to a boosted lane.
  PassView begin_pass(time::Timestamp now);

  // Copies of the retry policy and time-out that a new command takes along.
  std::pair<LaneRetryPolicy, std::optional<std::chrono::nanoseconds>> submission_settings() const;

 private:
  CommandWrapper wrap(std::shared_ptr<Command> command, WorkPermit permit,
                      async::oneshot::Sender<CommandResult> tx) const;
  void push(CommandWrapper w);

  RateLimiter rate_limiter_;
  std::string id_;
  std::optional<PriorityBooster> booster_;
  mutable std::mutex mu_;
  LaneState state_;
  std::shared_ptr<Storage> storage_;
};

}  // namespace nyx::lane
