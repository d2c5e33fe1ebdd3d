/*
 * Checks the cron dialect in three ways: a table of fire times worked out by hand, a list of texts
 * that must be refused, and a comparison with Python's croniter. The table goes through next_text,
 * which folds a refusal, a search without result and a found time into one string, so a single
 * comparison covers all three outcomes. The croniter test instead goes through ScheduledJob, which
 * accepts five-field lines, and feeds each fire time back in as the next start.
 */
#include "core/serve/cron_expression.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "base/time/rfc3339.hpp"
#include "core/serve/schedule.hpp"
#include "testing/command.hpp"

namespace nyx::serve {
namespace {

time::Timestamp at(std::string_view rfc3339) { return time::parse_rfc3339(rfc3339); }

std::string next_text(std::string_view expression, std::string_view after) {
  auto cron = CronExpression::parse(expression);
  if (!cron) return "<invalid>";
  auto next = cron->next_after(at(after));
  return next ? time::format_rfc3339(*next) : "<none>";
}

// Fire times worked out on a calendar; 2026-03-04 is a Wednesday.
TEST(CronExpressionTest, NextFireTimesMatchTheCalendar) {
  struct Case {
    std::string_view expression, after, next;
  };
  // A start with a step counts from the start: "5/20" allows seconds 5, 25 and 45, so 10:07:30
  // leads to 10:07:45. With both day fields restricted, "0 0 0 1 * 2" skips 1 April (a Wednesday)
  // and 1 May (a Friday) and lands on Monday, 1 June.
  const Case cases[] = {
      {"0 */5 * * * *", "2026-03-04T10:07:30Z", "2026-03-04T10:10:00Z"},
      {"0 */5 * * * *", "2026-03-04T10:10:00Z", "2026-03-04T10:15:00Z"},  // strictly after
      {"0 */5 * * * *", "2026-03-04T10:09:59.999Z", "2026-03-04T10:10:00Z"},
      {"0 30 9 * * *", "2026-03-04T10:07:30Z", "2026-03-05T09:30:00Z"},
      {"30 15 10 * * *", "2026-03-04T10:07:30Z", "2026-03-04T10:15:30Z"},
      {"5/20 * * * * *", "2026-03-04T10:07:30Z", "2026-03-04T10:07:45Z"},
      {"@hourly", "2026-03-04T10:07:30Z", "2026-03-04T11:00:00Z"},
      {"@daily", "2026-03-04T10:07:30Z", "2026-03-05T00:00:00Z"},
      {"@weekly", "2026-03-04T10:07:30Z", "2026-03-08T00:00:00Z"},  // Sunday
      {"@monthly", "2026-03-04T10:07:30Z", "2026-04-01T00:00:00Z"},
      {"@yearly", "2026-03-04T10:07:30Z", "2027-01-01T00:00:00Z"},
      {"0 0 12 * * 2", "2026-03-04T10:07:30Z", "2026-03-09T12:00:00Z"},   // 2 = Monday
      {"0 0 0 * * 7", "2026-03-04T10:07:30Z", "2026-03-07T00:00:00Z"},    // 7 = Saturday
      {"0 0 0 * * 1-5", "2026-03-06T10:00:00Z", "2026-03-08T00:00:00Z"},  // Sunday to Thursday
      {"0 0 0 * * MON-fri", "2026-03-06T10:00:00Z", "2026-03-09T00:00:00Z"},
      {"0 0 0 * * Saturday", "2026-03-04T10:07:30Z", "2026-03-07T00:00:00Z"},
      {"0 0 0 1 * 2", "2026-03-04T10:07:30Z", "2026-06-01T00:00:00Z"},  // the 1st AND a Monday
      {"0 0 0 13 * fri", "2026-03-04T10:07:30Z", "2026-03-13T00:00:00Z"},
      {"0 0 0 * JAN,jul *", "2026-03-04T10:07:30Z", "2026-07-01T00:00:00Z"},
      {"0 0 0 1 february ?", "2026-03-04T10:07:30Z", "2027-02-01T00:00:00Z"},
      {"0 0 0 29 2 *", "2026-03-04T10:07:30Z", "2028-02-29T00:00:00Z"},
      {"0 0 0 31 * *", "2026-04-01T00:00:00Z", "2026-05-31T00:00:00Z"},
      {"0 0 0 1 1 *", "2026-12-31T23:59:59.500Z", "2027-01-01T00:00:00Z"},
      {"0 0 0 1 1 * 2030-2032", "2026-03-04T10:07:30Z", "2030-01-01T00:00:00Z"},
      {"59 59 23 31 12 * 2100", "2026-03-04T10:07:30Z", "2100-12-31T23:59:59Z"},
      {"  0 15 10 * * *  ", "2026-03-04T10:07:30Z", "2026-03-04T10:15:00Z"},
      // Never again: no 31 February, a year in the past, after the last year.
      {"0 0 0 31 2 *", "2026-03-04T10:07:30Z", "<none>"},
      {"0 0 0 30,31 2 *", "2026-03-04T10:07:30Z", "<none>"},
      {"0 0 0 1 1 * 2020", "2026-03-04T10:07:30Z", "<none>"},
      {"0 0 0 29 2 * 2097-2099", "2026-03-04T10:07:30Z", "<none>"},
      {"* * * * * *", "2101-01-01T00:00:00Z", "<none>"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(next_text(c.expression, c.after), c.next) << c.expression << " after " << c.after;
  }
}

TEST(CronExpressionTest, RefusesEverythingOutsideTheDialect) {
  // Many of these sit just past the end of a field's range, such as second 60, hour 24, day 32,
  // month 13 and year 2101, so an off-by-one in a bound shows up here. The last text is larger
  // than a 32-bit number can hold and must not wrap round to an allowed second.
  const std::string_view refused[] = {
      "",
      "@annually",
      "@every 5m",
      "* * * * *",        // five fields reach the parser only with seconds in front
      "* * * * * * * *",  // eight
      "* * * * * 0",      // Sunday is 1
      "* * * * * 8",
      "60 * * * * *",
      "* 60 * * * *",
      "* * 24 * * *",
      "* * * 0 * *",
      "* * * 32 * *",
      "* * * * 0 *",
      "* * * * 13 *",
      "* * * * * * 1969",
      "* * * * * * 2101",
      "*/0 * * * * *",
      "5-1 * * * * *",
      "1,,2 * * * * *",
      "1, * * * * *",
      "-1 * * * * *",
      "a * * * * *",
      "mon * * * * *",  // names only for months and days of week
      "* * * jan * *",
      "* * * * * mon-",
      "* * * * * */",
      "*-5 * * * * *",
      "* * * * * * x",
      "0 0 0 1 1 * 2030 extra",
      "99999999999 * * * * *",
  };
  // The quotes in the message keep the empty text visible when that case fails.
  for (std::string_view text : refused) EXPECT_FALSE(CronExpression::parse(text)) << "'" << text << "'";
}

// Fire times of five-field lines against python3-croniter, on expressions
// where both dialects agree once day-of-week numbers are shifted by one
// (croniter counts 0 = Sunday and ORs a restricted day of month with a
// restricted day of week, so no line here restricts both).
TEST(CronExpressionTest, FiveFieldLinesAgreeWithCroniter) {
  struct Line {
    std::string ours, theirs;
  };
  // Only numbers in the day-of-week field differ between the two columns. Monday to Friday is 2-6
  // in ours and 1-5 in theirs, and Saturday with Sunday is 7,1 against 6,0.
  const Line lines[] = {
      {"*/7 * * * *", "*/7 * * * *"},
      {"15 3 * * *", "15 3 * * *"},
      {"0 */6 1,15 * *", "0 */6 1,15 * *"},
      {"30 8 * * 2-6", "30 8 * * 1-5"},
      {"0 0 29 2 *", "0 0 29 2 *"},
      {"45 23 * 6-8 *", "45 23 * 6-8 *"},
      {"5 4 * * 1", "5 4 * * 0"},
      {"0 12 * * 7,1", "0 12 * * 6,0"},
      {"10-20/5 1 * * *", "10-20/5 1 * * *"},
      {"0 0 31 * *", "0 0 31 * *"},
  };
  // Must equal the range(6) in the script below: whole output lines are compared, so a different
  // count would fail every expression.
  constexpr int kFires = 6;
  const std::string start = "2026-03-04T10:07:30Z";
  std::string script =
      "import sys, datetime, croniter\n"
      "start = datetime.datetime(2026, 3, 4, 10, 7, 30, tzinfo=datetime.timezone.utc)\n"
      "for line in sys.stdin.read().splitlines():\n"
      "    it = croniter.croniter(line, start)\n"
      "    print(' '.join(it.get_next(datetime.datetime).strftime('%Y-%m-%dT%H:%M:%SZ') for _ in "
      "range(6)))\n";
  std::string input;
  // One expression goes in per line and one line of fire times comes out for each, in the same
  // order. The loop below relies on this to pair them up.
  for (const Line& l : lines) input += l.theirs + "\n";
  auto run = testing::run_command({"/usr/bin/python3", "-c", script}, {.input = input});
  // If croniter can't be imported, Python exits with a non-zero code and the test stops here with
  // Python's message, not with a mismatch on every expression.
  ASSERT_EQ(run.exit_code, 0) << run.err;
  std::istringstream out(run.out);
  for (const Line& l : lines) {
    std::string expected;
    ASSERT_TRUE(std::getline(out, expected)) << l.ours;
    ScheduledJob job = ScheduledJob::parse({.name = "x", .cron = l.ours, .prompt = "", .enabled = true});
    std::string ours;
    time::Timestamp t = at(start);
    for (int i = 0; i < kFires; ++i) {
      auto next = job.next_fire_after(t);
      ASSERT_TRUE(next) << l.ours;
      if (i) ours += " ";
      ours += time::format_rfc3339(*next);
      t = *next;
    }
    EXPECT_EQ(ours, expected) << l.ours;
  }
}

}  // namespace
}  // namespace nyx::serve
