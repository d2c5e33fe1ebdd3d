#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "async/cancellation_token.hpp"
#include "async/clock.hpp"
#include "async/task.hpp"
#include "base/time/timestamp.hpp"
#include "core/config/agent_dir_schedules.hpp"
#include "core/host_env/host_env.hpp"
#include "core/serve/cron_expression.hpp"

namespace nyx::serve {

// Where a job's fires go. Shared by every job task and called from several
// at once; it reports nothing back.
class ScheduleSink {
 public:
  virtual ~ScheduleSink() = default;
  virtual async::Awaitable<void> fire(config::ScheduleSpec spec) = 0;
};

// The clocks of the job tasks: the wall clock the fire times are read on
// (UTC) and the clock they sleep on. Tests put manual ones in place.
struct ScheduleClocks {
  std::shared_ptr<const host_env::Clock> wall;
  std::shared_ptr<async::Clock> timer;

  static ScheduleClocks system();
};

// One enabled schedule with its parsed cron expression.
struct ScheduledJob {
  config::ScheduleSpec spec;  // unchanged: its cron as written
  CronExpression cron_schedule;

  // CodeError Context "schedule '{}' has an invalid cron '{}': Invalid cron
  // expression." for a refused expression. A five-field line gets a seconds
  // field of 0 in front.
  static ScheduledJob parse(config::ScheduleSpec spec);

  std::optional<time::Timestamp> next_fire_after(time::Timestamp after) const {
    return cron_schedule.next_after(after);
  }
};

// The jobs of the enabled schedules, in list order; disabled ones are never
// checked. The first refused expression fails the whole list.
std::vector<ScheduledJob> parse_schedules(std::vector<config::ScheduleSpec> specs);

// One job task: waits for each fire time (or the token), fires, and computes
// the next time from when the fire ended, so missed times are skipped. A
// fire that has begun always runs to its end. Ends silently when the
// schedule has no further fire time.
async::Awaitable<void> run_job(ScheduledJob job, std::shared_ptr<ScheduleSink> sink,
                               async::CancellationToken cancel, ScheduleClocks clocks);

// The jobs of one daemon, all fired into one sink and stopped by one token.
struct Scheduler {
  std::vector<ScheduledJob> jobs;
  std::shared_ptr<ScheduleSink> sink;
  async::CancellationToken cancel;
  ScheduleClocks clocks = ScheduleClocks::system();

  // Spawns one task per job and waits for all of them; a task that ends
  // abnormally ends only its own job.
  static async::Awaitable<void> run(Scheduler scheduler);
};

}  // namespace nyx::serve
