#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "async/cancellation_token.hpp"
#include "async/clock.hpp"
#include "async/task.hpp"
#include "core/delegation/task/parallel_execution.hpp"

namespace nyx::tools::task {

// What the retry pass did; the counters stop at their largest value.
struct ParallelRetryStats {
  std::vector<std::uint8_t> retry_attempts;  // per task entry
  std::uint64_t retry_attempt_count = 0;
  std::uint64_t retried_task_count = 0;
  std::uint64_t recovered_task_count = 0;
};

struct RetriedParallelRun {
  ParallelTaskRun run;
  ParallelRetryStats stats;
};

// One more run, after a back-off of 563 to 937 ms, for the failed branches
// that are safe to repeat and failed for a passing reason. Skipped after a
// time-out, an early return or a cancellation, and when the back-off would
// use up the time left. Re-run results replace the old ones.
async::Awaitable<RetriedParallelRun> retry_transient_parallel_failures(
    std::shared_ptr<const TaskExecutor> executor, std::vector<TaskParams> tasks, ParallelTaskRun run,
    std::optional<std::string> session_id, std::optional<AgentEventBroadcast> events,
    async::CancellationToken cancel, std::optional<std::uint64_t> timeout_ms, async::Clock::TimePoint start,
    std::shared_ptr<async::Clock> clock);

// The back-off of retry round `round` in milliseconds: a fixed part and a
// jitter taken from `subsecond_nanos` of the wall clock.
std::uint64_t parallel_retry_delay_ms(std::uint32_t round, std::uint64_t subsecond_nanos);

}  // namespace nyx::tools::task
