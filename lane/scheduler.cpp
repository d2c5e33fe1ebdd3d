// The scheduler of a command queue: passes over the lanes in priority order,
// the command task that runs one attempt, and retries with back-off.
#include <algorithm>
#include <chrono>
#include <exception>
#include <optional>

#include <boost/asio/this_coro.hpp>

#include "async/own_cancellation.hpp"
#include "async/select.hpp"
#include "async/timeout.hpp"
#include "base/log.hpp"
#include "base/time/clock.hpp"
#include "lane/command_queue.hpp"
#include "lane/telemetry.hpp"

namespace nyx::lane {
namespace {

constexpr std::string_view kQueueLog = "nyx_lane::queue";

json::Value map_of(std::initializer_list<std::pair<const char*, json::Value>> members) {
  json::Value m = json::Value::object();
  for (const auto& [k, v] : members) m[k] = v;
  return m;
}

LaneError as_lane_error(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const LaneError& e) {
    return e;
  } catch (const std::exception& e) {
    return LaneError::command_error(e.what());
  } catch (...) {
    return LaneError::command_error("unknown error");
  }
}

async::Awaitable<CommandResult> execute_guarded(std::shared_ptr<Command> command) {
  std::exception_ptr failure;
  try {
    auto value = co_await command->execute();
    co_return CommandResult(std::in_place_index<0>, std::move(value));
  } catch (...) {
    failure = std::current_exception();
  }
  // Only the attempt's own cancellation (the lane's time-out, the runtime
  // stopping) ends it as cancelled; whatever the command raised, an aborted
  // socket read included, is its failure and must free its slot.
  co_await async::throw_if_cancelled();
  co_return CommandResult(std::in_place_index<1>, as_lane_error(failure));
}

// A deadline past the clock's range is no deadline.
bool representable(const async::Clock& clock, std::chrono::nanoseconds timeout) {
  const auto now = clock.now().time_since_epoch();
  return timeout < std::chrono::duration_cast<std::chrono::nanoseconds>(async::Clock::Duration::max() - now);
}

// Kept for the next start; a failed save leaves the letter in memory only.
async::Awaitable<void> save_dead_letter(std::shared_ptr<Storage> storage, DeadLetter letter,
                                        std::size_t keep_latest) {
  if (!storage) co_return;
  const std::string id = letter.command_id;
  std::optional<std::string> failure;
  try {
    co_await storage->save_dead_letter(std::move(letter), keep_latest);
  } catch (const LaneError& e) {
    failure = e.what();
  }
  if (failure) {
    NYX_LOG(Warn, kQueueLog, "Failed to save a dead letter", {"command_id", id}, {"error", *failure});
  }
}

async::Awaitable<void> remove_stored(std::shared_ptr<Storage> storage, std::string id) {
  if (!storage) co_return;
  try {
    co_await storage->remove_command(std::move(id));
  } catch (const LaneError&) {
    // The record goes with the next successful rewrite.
  }
}

using TimePoint = async::Clock::TimePoint;

TimePoint from_ticks(async::Clock::Duration::rep ticks) { return TimePoint(async::Clock::Duration(ticks)); }

}  // namespace

async::JoinHandle<void> CommandQueue::spawn_scheduler(std::shared_ptr<CommandQueue> queue) {
  return async::spawn(run_scheduler(std::move(queue)));
}

async::Awaitable<void> CommandQueue::run_scheduler(std::shared_ptr<CommandQueue> queue) {
  // From here on submissions and finished attempts start commands
  // themselves; an aborted scheduler stops that too.
  queue->dispatching_.store(true);
  struct StopDispatching {
    CommandQueue& queue;
    ~StopDispatching() { queue.dispatching_.store(false); }
  } stop{*queue};
  const auto ex = co_await boost::asio::this_coro::executor;
  // One alarm, for the earliest token a waiting lane needs.
  std::unique_ptr<async::Alarm> alarm;
  TimePoint alarm_at = TimePoint::max();
  for (;;) {
    // Registered before the pass, so a change made during it wakes the wait.
    auto woken = queue->wake_->notified();
    auto changed = queue->lifecycle_->changed();
    queue->dispatch();
    if (queue->is_shutting_down() && queue->is_idle()) {
      queue->emitter_.emit(LaneEvent::empty("queue.shutdown.complete"));
      co_return;
    }
    if (alarm_at != TimePoint::max() && alarm_at <= queue->options_.clock->now()) alarm_at = TimePoint::max();
    const auto due = from_ticks(queue->token_due_.load(std::memory_order_acquire));
    if (due != alarm_at) {
      alarm.reset();
      alarm_at = due;
      if (due != TimePoint::max()) {
        alarm = queue->options_.clock->set_alarm(due, ex, [wake = queue->wake_] { wake->notify_waiters(); });
      }
    }
    // Only a shutting-down queue waits for its commands to end.
    if (queue->is_shutting_down()) {
      co_await async::select_biased(woken.wait(), changed.wait());
    } else {
      co_await woken.wait();
    }
  }
}

void CommandQueue::dispatch() {
  if (!dispatching_.load()) return;
  if (dispatch_requests_.fetch_add(1) != 0) return;  // the caller passing now passes again
  for (;;) {
    auto requests = dispatch_requests_.load();
    TimePoint token_due = TimePoint::max();
    while (start_one(token_due)) token_due = TimePoint::max();
    // A new deadline re-arms the scheduler's alarm.
    const auto ticks = token_due.time_since_epoch().count();
    if (token_due_.exchange(ticks) != ticks) wake_->notify_waiters();
    if (dispatch_requests_.compare_exchange_strong(requests, 0)) return;
  }
}

bool CommandQueue::start_one(TimePoint& token_due) {
  const auto lanes = lanes_snapshot();

  bool boosted = false;
  for (const auto& [id, lane] : *lanes) {
    if (auto key = lane->update_pressure())
      emitter_.emit(LaneEvent::with_map(*key, map_of({{"lane_id", id}})));
    boosted = boosted || lane->booster();
  }

  const auto now = boosted ? time::now() : time::Timestamp{};
  std::vector<std::pair<std::uint8_t, const std::shared_ptr<Lane>*>> order;
  order.reserve(lanes->size());
  for (const auto& [id, lane] : *lanes) order.emplace_back(lane->effective_priority(now), &lane);
  std::stable_sort(order.begin(), order.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });

  for (const auto& [priority, lane_in_snapshot] : order) {
    const auto& lane = *lane_in_snapshot;
    // A token is asked for only when the lane could start a command, so
    // passes over an empty lane do not drain its bucket.
    if (const auto& limiter = lane->rate_limiter()) {
      if (!lane->can_dispatch()) continue;
      if (!limiter->try_acquire()) {
        token_due = std::min(token_due, limiter->next_token_at());
        continue;
      }
    }
    auto wrapper = lane->try_dequeue();
    if (!wrapper) continue;
    emitter_.emit(
        LaneEvent::with_map("queue.command.started", map_of({{"lane_id", wrapper->lane_id},
                                                             {"command_id", wrapper->id},
                                                             {"command_type", wrapper->command_type}})));
    // Spawned at once: the caller that passed goes on (a submitter submits
    // more), so a command held behind it would wait for all of that.
    async::spawn(run_command(shared_from_this(), lane, std::move(*wrapper))).detach();
    return true;
  }
  return false;
}

async::Awaitable<void> CommandQueue::run_command(std::shared_ptr<CommandQueue> queue,
                                                 std::shared_ptr<Lane> lane, CommandWrapper w) {
  const auto started = std::chrono::steady_clock::now();
  const auto& clock = queue->options_.clock;
  std::optional<CommandResult> outcome;
  bool timed_out = false;
  if (w.timeout && representable(*clock, *w.timeout)) {
    auto r = co_await async::with_timeout(clock, *w.timeout, execute_guarded(w.command));
    if (r) {
      outcome.emplace(std::move(*r));
    } else {
      timed_out = true;
      outcome.emplace(std::in_place_index<1>, LaneError::timeout(*w.timeout));
    }
  } else {
    outcome.emplace(co_await execute_guarded(w.command));
  }

  const auto& emitter = queue->emitter_;
  if (auto* value = std::get_if<json::Value>(&*outcome)) {
    co_await remove_stored(lane->storage(), w.id);
    record_complete(w.lane_id,
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    emitter.emit(LaneEvent::with_map("queue.command.completed",
                                     map_of({{"lane_id", w.lane_id}, {"command_id", w.id}})));
    if (w.reply)
      std::exchange(w.reply, std::nullopt)->send(CommandResult(std::in_place_index<0>, std::move(*value)));
    lane->mark_completed();
    queue->dispatch();
    co_return;
  }

  auto& error = std::get<LaneError>(*outcome);
  // A job that already had effects is not run again, nor one its submitter
  // gave up.
  const bool abandoned = w.command->abandoned();
  const bool repeatable = error.kind() != LaneError::Kind::UnrecoverableJob && !abandoned &&
                          !(timed_out && !w.command->repeatable_after_timeout());
  if (repeatable && w.retry_count < w.retry_policy.max_retries) {
    const auto backoff = w.retry_policy.backoff(w.retry_count);
    NYX_LOG(Info, kQueueLog, "nyx.lane.retry: retrying command", {"command_id", w.id},
            {"retry_attempt", w.retry_count + 1});
    ++w.retry_count;
    const auto attempt = w.retry_count;
    auto lane_id = w.lane_id;
    auto id = w.id;
    lane->begin_retry();
    // Sent before the back-off starts, so the retry event always comes
    // before the next attempt's start.
    emitter.emit(LaneEvent::with_map(
        "queue.command.retry", map_of({{"lane_id", lane_id}, {"command_id", id}, {"attempt", attempt}})));
    lane->mark_completed();
    async::spawn(retry_after(queue, lane, std::move(w), backoff)).detach();
    queue->dispatch();
    co_return;
  }

  record_failure(w.lane_id);
  co_await remove_stored(lane->storage(), w.id);
  const std::string message = error.what();
  if (const auto& dlq = queue->options_.dlq; dlq && !abandoned) {
    DeadLetter letter{w.id, w.command_type, w.lane_id, message, w.retry_count + 1, time::now()};
    dlq->push(letter);
    co_await save_dead_letter(lane->storage(), std::move(letter), dlq->max_size());
    emitter.emit(LaneEvent::with_map(
        "queue.command.dead_lettered",
        map_of({{"lane_id", w.lane_id}, {"command_id", w.id}, {"command_type", w.command_type}})));
  }
  const bool is_timeout = error.kind() == LaneError::Kind::Timeout;
  emitter.emit(
      LaneEvent::with_map(is_timeout ? "queue.command.timeout" : "queue.command.failed",
                          map_of({{"lane_id", w.lane_id}, {"command_id", w.id}, {"error", message}})));
  if (w.reply)
    std::exchange(w.reply, std::nullopt)->send(CommandResult(std::in_place_index<1>, std::move(error)));
  lane->mark_completed();
  queue->dispatch();
}

async::Awaitable<void> CommandQueue::retry_after(std::shared_ptr<CommandQueue> queue,
                                                 std::shared_ptr<Lane> lane, CommandWrapper wrapper,
                                                 std::chrono::nanoseconds backoff) {
  co_await queue->options_.clock->sleep(backoff);
  lane->requeue(std::move(wrapper));
  queue->dispatch();
}

}  // namespace nyx::lane
