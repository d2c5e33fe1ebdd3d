#include "core/serve/schedule.hpp"

#include <algorithm>
#include <chrono>
#include <utility>

#include <fmt/format.h>

#include "async/select.hpp"
#include "base/text/trim.hpp"
#include "base/text/words.hpp"
#include "core/error/code_error.hpp"

namespace nyx::serve {
namespace {

constexpr std::string_view kInvalidCron = "Invalid cron expression.";

time::Timestamp schedule_wall_now(const ScheduleClocks& clocks) {
  return time::Timestamp::from_millis(static_cast<std::int64_t>(clocks.wall->now_ms()));
}

std::chrono::milliseconds schedule_delay(time::Timestamp now, time::Timestamp next) {
  const std::int64_t ms = next.to_millis() - now.to_millis();
  return std::chrono::milliseconds(std::max<std::int64_t>(ms, 0));
}

}  // namespace

ScheduleClocks ScheduleClocks::system() {
  return {std::make_shared<host_env::SystemClock>(), async::Clock::real()};
}

ScheduledJob ScheduledJob::parse(config::ScheduleSpec spec) {
  const std::string_view trimmed = text::trim(spec.cron);
  const std::string expression =
      text::count_words(trimmed) == 5 ? fmt::format("0 {}", trimmed) : std::string(trimmed);
  auto cron = CronExpression::parse(expression);
  if (!cron) {
    throw error::CodeError::context(
        fmt::format("schedule '{}' has an invalid cron '{}': {}", spec.name, spec.cron, kInvalidCron));
  }
  return ScheduledJob{std::move(spec), std::move(*cron)};
}

std::vector<ScheduledJob> parse_schedules(std::vector<config::ScheduleSpec> specs) {
  std::vector<ScheduledJob> jobs;
  for (auto& spec : specs) {
    if (!spec.enabled) continue;
    jobs.push_back(ScheduledJob::parse(std::move(spec)));
  }
  return jobs;
}

async::Awaitable<void> run_job(ScheduledJob job, std::shared_ptr<ScheduleSink> sink,
                               async::CancellationToken cancel, ScheduleClocks clocks) {
  // Never earlier than the last fire: a timer that wakes a little before the
  // wall clock reaches the fire time must not fire that time twice.
  std::optional<time::Timestamp> last_fire;
  while (true) {
    time::Timestamp now = schedule_wall_now(clocks);
    if (last_fire && *last_fire > now) now = *last_fire;
    const std::optional<time::Timestamp> next = job.next_fire_after(now);
    if (!next) co_return;
    auto sleep = clocks.timer->sleep(schedule_delay(now, *next));
    // A stop that comes with the fire time wins: no new turn after it.
    auto woken = co_await async::select_biased(cancel, std::move(sleep));
    if (woken.index() == 0) co_return;
    last_fire = *next;
    co_await sink->fire(job.spec);
  }
}

async::Awaitable<void> Scheduler::run(Scheduler scheduler) {
  std::vector<async::JoinHandle<void>> tasks;
  tasks.reserve(scheduler.jobs.size());
  for (auto& job : scheduler.jobs) {
    tasks.push_back(
        async::spawn(run_job(std::move(job), scheduler.sink, scheduler.cancel, scheduler.clocks)));
  }
  for (auto& task : tasks) {
    // A job that ended abnormally just stops firing; the others go on.
    auto ended = co_await task.join_result();
    (void)ended;
  }
}

}  // namespace nyx::serve
