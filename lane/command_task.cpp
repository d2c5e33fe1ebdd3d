#include "lane/command_task.hpp"

#include <chrono>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "async/own_cancellation.hpp"
#include "async/timeout.hpp"
#include "base/log.hpp"
#include "base/time/clock.hpp"
#include "lane/command_queue.hpp"
#include "lane/telemetry.hpp"

namespace nyx::lane {
namespace {

constexpr std::string_view kQueueLog = "nyx_lane::queue";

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

// Cancellation against failure, the one rule: only the attempt's own
// cancellation (the lane's time-out, the runtime stopping) ends it as
// cancelled, rethrown to whoever cancelled it; whatever the command raised,
// an aborted socket read included, is its failure and must free its slot.
async::Awaitable<CommandResult> execute_guarded(std::shared_ptr<Command> command) {
  std::exception_ptr failure;
  try {
    auto value = co_await command->execute();
    co_return CommandResult(std::in_place_index<0>, std::move(value));
  } catch (...) {
    failure = std::current_exception();
  }
  co_await async::throw_if_cancelled();
  co_return CommandResult(std::in_place_index<1>, as_lane_error(failure));
}

// A deadline past the clock's range is no deadline.
bool representable(const async::Clock& clock, std::chrono::nanoseconds timeout) {
  const auto now = clock.now().time_since_epoch();
  return timeout < std::chrono::duration_cast<std::chrono::nanoseconds>(async::Clock::Duration::max() - now);
}

struct Attempt {
  CommandResult result;
  bool timed_out = false;  // the lane's time-out dropped it
};

// A command without a deadline runs through execute_guarded alone, sparing this frame.
bool has_deadline(const async::Clock& clock, const std::optional<std::chrono::nanoseconds>& timeout) {
  return timeout && representable(clock, *timeout);
}

async::Awaitable<Attempt> attempt_with_deadline(std::shared_ptr<async::Clock> clock,
                                                std::chrono::nanoseconds timeout,
                                                std::shared_ptr<Command> command) {
  auto r = co_await async::with_timeout(clock, timeout, execute_guarded(std::move(command)));
  if (!r) co_return Attempt{CommandResult(std::in_place_index<1>, LaneError::timeout(timeout)), true};
  co_return Attempt{std::move(*r)};
}

// Whether the command allows another attempt: not once its work had effects
// (it failed as unrecoverable, or its time-out came after it started them),
// nor once its submitter gave it up.
bool safe_to_repeat(const Command& command, const LaneError& error, bool timed_out, bool abandoned) {
  return error.kind() != LaneError::Kind::UnrecoverableJob && !abandoned &&
         (!timed_out || command.repeatable_after_timeout());
}

void answer(CommandWrapper& w, CommandResult result) {
  if (w.reply) std::exchange(w.reply, std::nullopt)->send(std::move(result));
}

async::Awaitable<void> remove_stored(std::shared_ptr<Storage> storage, std::string id) {
  if (!storage) co_return;
  try {
    co_await storage->remove_command(std::move(id));
  } catch (const LaneError&) {
    // The record goes with the next successful rewrite.
  }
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

// Called once the stored record, if any, is gone.
void complete(const CommandQueue& queue, CommandWrapper& w, json::Value value,
              std::chrono::steady_clock::time_point started) {
  record_complete(w.lane_id,
                  std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
  if (queue.emitter().heard()) {
    queue.emitter().emit(
        LaneEvent::with_fields("queue.command.completed", {{"lane_id", w.lane_id}, {"command_id", w.id}}));
  }
  answer(w, CommandResult(std::in_place_index<0>, std::move(value)));
}

// Counts the command as backing off; returns its back-off.
std::chrono::nanoseconds begin_retry(const CommandQueue& queue, Lane& lane, CommandWrapper& w) {
  const auto backoff = w.retry_policy.backoff(w.retry_count);
  NYX_LOG(Info, kQueueLog, "nyx.lane.retry: retrying command", {"command_id", w.id},
          {"retry_attempt", w.retry_count + 1});
  ++w.retry_count;
  lane.begin_retry();
  // Sent before the back-off starts, so the retry event always comes before
  // the next attempt's start.
  queue.emitter().emit(LaneEvent::with_fields(
      "queue.command.retry", {{"lane_id", w.lane_id}, {"command_id", w.id}, {"attempt", w.retry_count}}));
  return backoff;
}

// Final: a dead letter unless the submitter gave the command up, then the answer.
async::Awaitable<void> fail(const CommandQueue& queue, const Lane& lane, CommandWrapper& w, LaneError error,
                            bool abandoned) {
  record_failure(w.lane_id);
  co_await remove_stored(lane.storage(), w.id);
  const std::string message = error.what();
  if (const auto& dlq = queue.dlq(); dlq && !abandoned) {
    DeadLetter letter{w.id, w.command_type, w.lane_id, message, w.retry_count + 1, time::now()};
    dlq->push(letter);
    co_await save_dead_letter(lane.storage(), std::move(letter), dlq->max_size());
    queue.emitter().emit(LaneEvent::with_fields(
        "queue.command.dead_lettered",
        {{"lane_id", w.lane_id}, {"command_id", w.id}, {"command_type", w.command_type}}));
  }
  const bool is_timeout = error.kind() == LaneError::Kind::Timeout;
  queue.emitter().emit(
      LaneEvent::with_fields(is_timeout ? "queue.command.timeout" : "queue.command.failed",
                             {{"lane_id", w.lane_id}, {"command_id", w.id}, {"error", message}}));
  answer(w, CommandResult(std::in_place_index<1>, std::move(error)));
}

// Holds the queue while its command backs off.
async::Awaitable<void> back_off(std::shared_ptr<CommandQueue> queue, std::shared_ptr<Lane> lane,
                                CommandWrapper w, std::chrono::nanoseconds backoff) {
  co_await queue->dispatch().requeue_after(std::move(lane), std::move(w), backoff);
}

}  // namespace

async::Awaitable<void> run_command(std::shared_ptr<CommandQueue> queue, std::shared_ptr<Lane> lane,
                                   CommandWrapper w) {
  // Each finished attempt frees its slot and passes; the command that pass
  // takes first runs next in this task, sparing a task per command.
  for (;;) {
    const auto started = std::chrono::steady_clock::now();
    Attempt outcome;
    if (has_deadline(*queue->clock(), w.timeout)) {
      outcome = co_await attempt_with_deadline(queue->clock(), *w.timeout, w.command);
    } else {
      outcome.result = co_await execute_guarded(w.command);
    }
    auto& [result, timed_out] = outcome;

    std::optional<std::chrono::nanoseconds> backoff;
    if (auto* value = std::get_if<json::Value>(&result)) {
      // Most lanes store nothing: no frame for a removal with nothing to remove.
      if (lane->storage()) co_await remove_stored(lane->storage(), w.id);
      complete(*queue, w, std::move(*value), started);
    } else {
      auto& error = std::get<LaneError>(result);
      const bool abandoned = w.command->abandoned();
      if (safe_to_repeat(*w.command, error, timed_out, abandoned) &&
          w.retry_count < w.retry_policy.max_retries) {
        backoff = begin_retry(*queue, *lane, w);
      } else {
        co_await fail(*queue, *lane, w, std::move(error), abandoned);
      }
    }

    lane->mark_completed();
    if (backoff) async::spawn(back_off(queue, lane, std::move(w), *backoff)).detach();
    auto next = queue->dispatch().pass_and_take();
    if (!next) {
      // Nothing of the finished command is held while waiting: its permit
      // keeps the queue from being idle.
      w = CommandWrapper{};
      lane.reset();
      next = co_await CommandQueue::wait_for_next(queue);
      if (!next) co_return;
    }
    lane = std::move(next->lane);
    w = std::move(next->command);
  }
}

}  // namespace nyx::lane
