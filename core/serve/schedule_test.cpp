/*
 * Checks cron parsing first, then runs whole schedulers on a manual clock. The scheduler tests
 * share one timer for the wall time, the jobs' sleeps and the sink's slow fires, so a single
 * advance moves all three. Each step waits until something sleeps on the timer before advancing
 * it, which keeps tasks on other threads in a known state. The recording sink notes when fires
 * begin and how many have ended.
 */
#include "core/serve/schedule.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "async/runtime.hpp"
#include "base/time/rfc3339.hpp"
#include "core/error/code_error.hpp"
#include "core/serve/schedule_test_support.hpp"

namespace nyx::serve {
namespace {

using namespace std::chrono_literals;

config::ScheduleSpec spec(std::string name, std::string cron, bool enabled = true) {
  return {.name = std::move(name), .cron = std::move(cron), .prompt = "p", .enabled = enabled};
}

// Returns a marker when parsing succeeds, so an expression that is wrongly accepted shows up as a
// text mismatch.
std::string parse_error(config::ScheduleSpec s) {
  try {
    ScheduledJob::parse(std::move(s));
  } catch (const error::CodeError& e) {
    return e.what();
  }
  return "<parsed>";
}

std::string first_fire(const std::string& cron, std::string_view after) {
  auto next = ScheduledJob::parse(spec("s", cron)).next_fire_after(time::parse_rfc3339(after));
  return next ? time::format_rfc3339(*next) : "<none>";
}

TEST(ScheduledJobTest, FiveFieldLinesGetASecondsFieldAndKeepTheDialectsWeekdays) {
  struct Case {
    std::string cron, after, next;
  };
  const Case cases[] = {
      {"*/5 * * * *", "2026-03-04T10:07:30Z", "2026-03-04T10:10:00Z"},
      {"0 30 9 * * *", "2026-03-04T10:07:30Z", "2026-03-05T09:30:00Z"},
      {"@hourly", "2026-03-04T10:07:30Z", "2026-03-04T11:00:00Z"},
      {"  15 10 * * *  ", "2026-03-04T10:07:30Z", "2026-03-04T10:15:00Z"},
      {"\u3000\t15\u200710 * * *\u2028", "2026-03-04T10:07:30Z", "2026-03-04T10:15:00Z"},  // Unicode blanks
      {"* * * * 1", "2026-03-04T10:07:30Z", "2026-03-08T00:00:00Z"},  // Sunday, every minute
      {"* * * * 1", "2026-03-08T00:00:00Z", "2026-03-08T00:01:00Z"},
  };
  for (const Case& c : cases) EXPECT_EQ(first_fire(c.cron, c.after), c.next) << "'" << c.cron << "'";
}

TEST(ScheduledJobTest, EveryRefusalQuotesTheExpressionAsWritten) {
  struct Case {
    std::string cron, message;
  };
  // Four and eight fields get no seconds field and are refused for their count; 61 is out of range
  // for minutes, and weekday 0 is refused because Sunday is 1. The padded case keeps its blanks in
  // the message.
  const Case cases[] = {
      {"0 9 * *", "Context error: schedule 'digest' has an invalid cron '0 9 * *': Invalid cron expression."},
      {"  61 10 * * *  ",
       "Context error: schedule 'digest' has an invalid cron '  61 10 * * *  ': Invalid cron expression."},
      {"* * * * 0",
       "Context error: schedule 'digest' has an invalid cron '* * * * 0': Invalid cron expression."},
      {"0 0 0 * * * 2030 1",
       "Context error: schedule 'digest' has an invalid cron '0 0 0 * * * 2030 1': Invalid cron expression."},
      {"", "Context error: schedule 'digest' has an invalid cron '': Invalid cron expression."},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_error(spec("digest", c.cron)), c.message);
}

TEST(ScheduledJobTest, AListSkipsDisabledSchedulesAndFailsOnTheFirstInvalidOne) {
  auto jobs =
      parse_schedules({spec("off", "not cron", false), spec("a", "*/5 * * * *"), spec("b", "@daily")});
  ASSERT_EQ(jobs.size(), 2u);
  // Comparing the whole spec shows that the added seconds field never reaches the stored cron.
  EXPECT_EQ(jobs[0].spec, spec("a", "*/5 * * * *"));
  EXPECT_EQ(jobs[1].spec.name, "b");

  try {
    // Both "b" and "c" are invalid; the message must name "b", the earlier one.
    parse_schedules({spec("a", "*/5 * * * *"), spec("b", "61 * * * *"), spec("c", "bad")});
    FAIL() << "parsed";
  } catch (const error::CodeError& e) {
    EXPECT_EQ(std::string(e.what()),
              "Context error: schedule 'b' has an invalid cron '61 * * * *': Invalid cron expression.");
  }
}

// Records every fire with the wall time it began at; a fire can take time on
// the manual clock.
class RecordingSink final : public ScheduleSink {
 public:
  RecordingSink(ScheduleClocks clocks, async::Clock::Duration fire_takes)
      : clocks_(std::move(clocks)), fire_takes_(fire_takes) {}

  // The first lock ends before the sleep: a std::mutex must be unlocked by the thread that locked
  // it, and a coroutine may resume on another worker.
  async::Awaitable<void> fire(config::ScheduleSpec s) override {
    {
      std::lock_guard lock(mu_);
      started_.push_back(s.name + "@" +
                         time::format_rfc3339(time::Timestamp::from_millis(
                             static_cast<std::int64_t>(clocks_.wall->now_ms()))));
    }
    if (fire_takes_ > async::Clock::Duration::zero()) co_await clocks_.timer->sleep(fire_takes_);
    std::lock_guard lock(mu_);
    ++finished_;
  }

  std::vector<std::string> started() const {
    std::lock_guard lock(mu_);
    return started_;
  }
  int finished() const {
    std::lock_guard lock(mu_);
    return finished_;
  }

 private:
  ScheduleClocks clocks_;
  async::Clock::Duration fire_takes_;
  mutable std::mutex mu_;
  std::vector<std::string> started_;
  int finished_ = 0;
};

class SchedulerTest : public ::testing::Test {
 protected:
  async::Runtime rt{{.worker_threads = 2}};
  std::shared_ptr<async::ManualClock> timer = std::make_shared<async::ManualClock>();
  // Starts 30 seconds before a full minute, hence the first advance of 30s in the tests below.
  ScheduleClocks clocks = manual_schedule_clocks(timer, "2026-03-04T10:07:30Z");
  async::CancellationToken cancel;
};

TEST_F(SchedulerTest, FiresOnceAMinuteUntilCancelledWhileAPastScheduleEndsAtOnce) {
  auto sink = std::make_shared<RecordingSink>(clocks, 0s);
  auto run = rt.spawn(Scheduler::run(
      Scheduler{parse_schedules({spec("past", "0 0 0 1 1 * 2020"), spec("minutely", "*/1 * * * *")}), sink,
                cancel, clocks}));
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(timer->wait_for_sleepers(1));
    // Only the minutely job sleeps; the one bound to 2020 has no next time and returns without
    // sleeping.
    EXPECT_EQ(timer->sleepers(), 1u);
    timer->advance(i == 0 ? 30s : 60s);
  }
  // The job sleeps again only after its fire was awaited, so the third fire is over by now.
  ASSERT_TRUE(timer->wait_for_sleepers(1));
  EXPECT_EQ(sink->started(),
            (std::vector<std::string>{"minutely@2026-03-04T10:08:00Z", "minutely@2026-03-04T10:09:00Z",
                                      "minutely@2026-03-04T10:10:00Z"}));
  cancel.cancel();
  rt.block_on(run.join());
  EXPECT_EQ(sink->finished(), 3);
}

TEST_F(SchedulerTest, ALongFireSkipsMissedTimesAndACancelLetsTheFireFinish) {
  auto sink = std::make_shared<RecordingSink>(clocks, 150s);
  auto run =
      rt.spawn(Scheduler::run(Scheduler{parse_schedules({spec("slow", "* * * * *")}), sink, cancel, clocks}));
  ASSERT_TRUE(timer->wait_for_sleepers(1));
  timer->advance(30s);  // 10:08:00: the fire begins and takes until 10:10:30
  // This sleeper is the fire itself, not the job waiting for its next time.
  ASSERT_TRUE(timer->wait_for_sleepers(1));
  // Moves to 10:10:30, past the 10:09 and 10:10 fire times, which are dropped.
  timer->advance(150s);
  ASSERT_TRUE(timer->wait_for_sleepers(1));
  timer->advance(30s);  // 10:11:00, the first time after the fire ended
  ASSERT_TRUE(timer->wait_for_sleepers(1));
  EXPECT_EQ(sink->started(),
            (std::vector<std::string>{"slow@2026-03-04T10:08:00Z", "slow@2026-03-04T10:11:00Z"}));

  cancel.cancel();  // while the second fire runs
  EXPECT_EQ(sink->finished(), 1);
  // Ends the second fire; the job then loops, finds the token cancelled and returns without a
  // third.
  timer->advance(150s);
  rt.block_on(run.join());
  EXPECT_EQ(sink->finished(), 2);
  EXPECT_EQ(sink->started().size(), 2u);
}

TEST_F(SchedulerTest, NoJobsEndAtOnce) {
  rt.block_on(Scheduler::run(Scheduler{{}, std::make_shared<RecordingSink>(clocks, 0s), cancel, clocks}));
  EXPECT_EQ(timer->sleepers(), 0u);
}

}  // namespace
}  // namespace nyx::serve
