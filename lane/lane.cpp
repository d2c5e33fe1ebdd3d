/*
 * Queues a lane's waiting commands and keeps the counts that decide whether another may start.
 * Enqueueing wraps a command with the lane's current retry policy and time-out and puts it at the
 * back; try_dequeue hands out the front one and counts it active until mark_completed. A failed
 * command is counted by begin_retry until requeue puts it back. One mutex guards this state and is
 * never held while a record is being saved.
 */
#include "lane/lane.hpp"

#include "base/ids/uuid.hpp"
#include "base/log.hpp"
#include "base/time/clock.hpp"

namespace nyx::lane {

Lane::Lane(std::string id, LaneConfig config, std::uint8_t priority, std::shared_ptr<async::Clock> clock)
    : Lane(std::move(id), std::move(config), priority, nullptr, std::move(clock)) {}

// Members initialise in the class's declaration order, so rate_limiter_ and booster_ read `config`
// before state_ moves it away.
Lane::Lane(std::string id, LaneConfig config, std::uint8_t priority, std::shared_ptr<Storage> storage,
           std::shared_ptr<async::Clock> clock)
    : rate_limiter_(config.rate_limit ? token_bucket(*config.rate_limit, std::move(clock)) : nullptr),
      id_(std::move(id)),
      booster_(config.priority_boost),
      state_(std::move(config), priority),
      storage_(std::move(storage)) {
  if (state_.config.max_concurrency == 0) {
    NYX_LOG(Warn, "nyx_lane::queue", "Lane concurrency limit of 0 runs as 1", {"lane_id", id_});
  }
}

CommandWrapper Lane::wrap(std::shared_ptr<Command> command, WorkPermit permit,
                          async::oneshot::Sender<CommandResult> tx) const {
  auto [policy, timeout] = submission_settings();
  CommandWrapper w;
  w.reply.emplace(std::move(tx));
  w.id = ids::uuid_v4();
  w.lane_id = id_;
  w.command_type = command->command_type();
  w.retry_policy = policy;
  w.timeout = timeout;
  w.command = std::move(command);
  w.permit.emplace(std::move(permit));
  w.created_at = time::now();
  return w;
}

void Lane::push(CommandWrapper w) {
  std::lock_guard lock(mu_);
  state_.pending.push_back(std::move(w));
}

async::oneshot::Receiver<CommandResult> Lane::enqueue_unstored(std::shared_ptr<Command> command,
                                                               WorkPermit permit) {
  auto [tx, rx] = async::oneshot::channel<CommandResult>();
  push(wrap(std::move(command), std::move(permit), std::move(tx)));
  return std::move(rx);
}

async::Awaitable<async::oneshot::Receiver<CommandResult>> Lane::enqueue_with_permit(
    std::shared_ptr<Command> command, WorkPermit permit) {
  auto [tx, rx] = async::oneshot::channel<CommandResult>();
  auto w = wrap(std::move(command), std::move(permit), std::move(tx));
  if (storage_) {
    StoredCommand record;
    record.id = w.id;
    record.command_type = w.command_type;
    record.lane_id = id_;
    record.created_at = time::now();
    std::optional<std::string> failure;
    // Saving ends before push(), so no pass can start the command while its record is still being
    // written. An exception other than LaneError leaves here with nothing queued.
    try {
      co_await storage_->save_command(std::move(record));
    } catch (const LaneError& e) {
      failure = e.what();
    }
    // The command is queued all the same; only a restart would miss it.
    if (failure) {
      NYX_LOG(Warn, "nyx_lane::queue", "Failed to save a submitted command", {"command_id", w.id},
              {"lane_id", id_}, {"error", *failure});
    }
  }
  push(std::move(w));
  co_return std::move(rx);
}

std::optional<CommandWrapper> Lane::try_dequeue() {
  std::lock_guard lock(mu_);
  // Checked and counted under one lock, so two callers can't share the last slot: with a limit of
  // 1 and two waiting, the second call gets nullopt until mark_completed.
  if (!state_.can_start()) return std::nullopt;
  ++state_.active;
  auto w = std::move(state_.pending.front());
  state_.pending.pop_front();
  return w;
}

void Lane::mark_completed() {
  std::lock_guard lock(mu_);
  // Without the test, an extra call would wrap the unsigned count to its maximum and block further
  // starts.
  if (state_.active > 0) --state_.active;
}

// Leaves active alone, so mark_completed must still free the slot; calling that one first could
// let the lane look idle in between.
void Lane::begin_retry() {
  std::lock_guard lock(mu_);
  ++state_.retrying;
}

void Lane::requeue(CommandWrapper wrapper) {
  std::lock_guard lock(mu_);
  // Both changes share one lock, so is_idle() can't miss the command between them. It joins the
  // back, behind commands submitted during its back-off.
  if (state_.retrying > 0) --state_.retrying;
  state_.pending.push_back(std::move(wrapper));
}

bool Lane::is_idle() const {
  std::lock_guard lock(mu_);
  return state_.is_idle();
}

LaneStatus Lane::status() const {
  std::lock_guard lock(mu_);
  return {state_.pending.size() + state_.retrying, state_.active, state_.config.min_concurrency,
          state_.config.max_concurrency};
}

std::uint8_t Lane::base_priority() const {
  std::lock_guard lock(mu_);
  return state_.priority;
}

Lane::PassView Lane::begin_pass(time::Timestamp now) {
  std::lock_guard lock(mu_);
  PassView view;
  if (const auto& threshold = state_.config.pressure_threshold) {
    // With a threshold of 3, the pressure event comes once at 3 waiting, nothing at 2 or 1, and
    // the idle event at 0.
    if (state_.pending.size() >= *threshold && !state_.under_pressure) {
      state_.under_pressure = true;
      view.pressure_event = "queue.lane.pressure";
    } else if (state_.pending.empty() && state_.under_pressure) {
      state_.under_pressure = false;
      view.pressure_event = "queue.lane.idle";
    }
  }
  view.priority = booster_ && !state_.pending.empty()
                      ? calculate_priority(*booster_, state_.priority, state_.pending.front().created_at, now)
                      : state_.priority;
  view.can_dispatch = state_.can_start();
  return view;
}

std::pair<LaneRetryPolicy, std::optional<std::chrono::nanoseconds>> Lane::submission_settings() const {
  std::lock_guard lock(mu_);
  return {state_.config.retry_policy, state_.config.default_timeout};
}

}  // namespace nyx::lane
