/*
 * Runs failed branches again after the main fan-out and merges the new results into the old list.
 * A round picks candidates, waits out a jittered delay raced against cancellation, then sends just
 * those tasks through execute_parallel_for_tool with what is left of the total time. The candidate
 * list maps positions of the re-run back to the original ones, so results and attempt counts stay
 * in task order. Leaving the loop early still reaches the final count of retried tasks.
 */
#include "core/delegation/task/parallel_retry.hpp"

#include <algorithm>
#include <chrono>
#include <limits>
#include <utility>

#include "async/select.hpp"

namespace nyx::tools::task {
namespace {

// The loop index is also the back-off's round number, so with one round just the delay of round 0
// is used.
constexpr std::uint32_t kRetryRounds = 1;

// A wall clock set before the epoch gives 0; otherwise the remainder could be negative and turn
// huge in the unsigned cast.
std::uint64_t wall_subsecond_nanos() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  if (since_epoch.count() < 0) return 0;
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
  return static_cast<std::uint64_t>(nanos % 1'000'000'000);
}

// Time left of `timeout_ms` since `start`, never negative.
async::Clock::Duration remaining(const async::Clock& clock, std::uint64_t timeout_ms,
                                 async::Clock::TimePoint start) {
  // A time-out of 0 counts as 1 ms. `start` has to come from the same clock; it marks the start of
  // the whole call, so time spent in the main run is used up already: 10000 ms with 9400 spent
  // leaves 600.
  const auto limit = async::saturating_duration(std::max<std::uint64_t>(timeout_ms, 1));
  const auto spent = clock.now() - start;
  if (spent >= limit) return async::Clock::Duration::zero();
  return limit - spent;
}

void add_saturating(std::uint64_t& counter, std::uint64_t n) {
  // Compares with the room left before adding, because an unsigned sum would wrap instead of
  // showing the overflow.
  counter = n > std::numeric_limits<std::uint64_t>::max() - counter
                ? std::numeric_limits<std::uint64_t>::max()
                : counter + n;
}

}  // namespace

// Round 0: base 750, fixed part 750 - 187 = 563, jitter modulus 375; with 500,000,000 ns the
// remainder is 125 and the delay 688 ms. Round 1 would give 1125 to 1875 ms. The shift stops at 3,
// so the base stays at 6000 from there on.
std::uint64_t parallel_retry_delay_ms(std::uint32_t round, std::uint64_t subsecond_nanos) {
  const std::uint64_t base = 750ULL << std::min<std::uint32_t>(round, 3);
  return (base - base / 4) + subsecond_nanos % ((base / 2) | 1);
}

async::Awaitable<RetriedParallelRun> retry_transient_parallel_failures(
    std::shared_ptr<const TaskExecutor> executor, std::vector<TaskParams> tasks, ParallelTaskRun run,
    std::optional<std::string> session_id, std::optional<AgentEventBroadcast> events,
    async::CancellationToken cancel, std::optional<std::uint64_t> timeout_ms, async::Clock::TimePoint start,
    std::shared_ptr<async::Clock> clock) {
  RetriedParallelRun out{std::move(run), {}};
  ParallelRetryStats& stats = out.stats;
  // Filled before the checks below, so a skipped retry still reports a zero for each task.
  stats.retry_attempts.assign(tasks.size(), 0);

  if (!out.run.timed_out && !out.run.returned_early && !cancel.is_cancelled()) {
    for (std::uint32_t round = 0; round < kRetryRounds; ++round) {
      std::vector<std::size_t> candidates;
      const std::size_t pairs = std::min(tasks.size(), out.run.results.size());
      for (std::size_t i = 0; i < pairs; ++i) {
        const TaskResult& r = out.run.results[i];
        if (!r.success && is_parallel_retry_safe(*executor, tasks[i]) &&
            is_transient_parallel_failure(r.output))
          candidates.push_back(i);
      }
      if (candidates.empty()) break;

      const auto delay = std::chrono::milliseconds(parallel_retry_delay_ms(round, wall_subsecond_nanos()));
      if (timeout_ms) {
        const auto left = remaining(*clock, *timeout_ms, start);
        // A delay equal to the time left also ends the pass, as nothing would remain for the run
        // itself. The first results stand and timed_out stays false.
        if (left == async::Clock::Duration::zero() || delay >= left) break;
      }
      // A cancellation that comes with the end of the delay still counts.
      auto waited = co_await async::select_biased(cancel, clock->sleep(delay));
      // Index 0 is the cancellation; the results of the main run are then returned as they are.
      if (waited.index() == 0) break;

      std::optional<std::uint64_t> rerun_timeout;
      if (timeout_ms) {
        // Measured again, since the wait has used up part of the time and may have lasted longer
        // than asked.
        const auto left = remaining(*clock, *timeout_ms, start);
        if (left == async::Clock::Duration::zero()) break;
        const auto whole = std::chrono::duration_cast<std::chrono::milliseconds>(left).count();
        // Whole milliseconds are cut down, so 0.4 ms left would become 0; it is raised to 1.
        rerun_timeout = std::max<std::uint64_t>(static_cast<std::uint64_t>(whole), 1);
      }

      std::vector<TaskParams> again;
      again.reserve(candidates.size());
      for (std::size_t i : candidates) again.push_back(tasks[i]);
      // No success count is passed, so one recovered branch does not end the re-run for the
      // others.
      ParallelTaskRun rerun = co_await execute_parallel_for_tool(
          executor, std::move(again), session_id, events, cancel, true, rerun_timeout, std::nullopt, clock);
      add_saturating(stats.retry_attempt_count, candidates.size());
      for (std::size_t k = 0; k < candidates.size() && k < rerun.results.size(); ++k) {
        const std::size_t i = candidates[k];
        if (stats.retry_attempts[i] < std::numeric_limits<std::uint8_t>::max()) ++stats.retry_attempts[i];
        // Has to come before the move below, which overwrites the old result that this test reads.
        if (rerun.results[k].success && !out.run.results[i].success)
          add_saturating(stats.recovered_task_count, 1);
        out.run.results[i] = std::move(rerun.results[k]);
      }
      if (rerun.timed_out) {
        // The flag is carried over but run.timeout_ms is not, so a message built from it does not
        // show the shorter limit of the re-run.
        out.run.timed_out = true;
        break;
      }
    }
  }
  stats.retried_task_count = static_cast<std::uint64_t>(
      std::count_if(stats.retry_attempts.begin(), stats.retry_attempts.end(), [](auto n) { return n != 0; }));
  co_return out;
}

}  // namespace nyx::tools::task
