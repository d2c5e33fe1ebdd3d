/*
 * Drives the tool race on a hand-moved clock, so the time-outs and the grace are exact and cost no
 * real waiting. A test starts the call as a task, waits until the expected sleeps are registered,
 * advances the clock and then joins the outcome. The wait must come before the advance: a sleep
 * registered later would count from the new time and the test would hang or measure wrongly.
 */
#include "core/agent/execute_tool_with_deadline.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "core/agent/tool_road_test_support.hpp"

namespace nyx::agent {
namespace {

using namespace std::chrono_literals;

struct DeadlineTest : ::testing::Test, test::ToolRoadFixture {
  // Spawned rather than blocked on, so the test body can move the clock while the call is running.
  async::JoinHandle<ToolOutcome> start(json::Value args, tools::ToolContext ctx,
                                       std::optional<std::uint64_t> t) {
    return rt.spawn(
        execute_tool_with_deadline(executor, "sleeper", std::move(args), std::move(ctx), t, clock));
  }
  ToolOutcome finish(async::JoinHandle<ToolOutcome> h) { return rt.block_on(h.join()); }
};

TEST_F(DeadlineTest, ToolIgnoringCancellationReturnsAfterTimeoutPlusGrace) {
  auto start_time = clock->now();
  auto ctx = context();
  auto caller = ctx.cancellation;
  // The tool sleeps 2000 ms, well past the 100 ms time-out plus the 500 ms grace, so the call has
  // to return without it.
  auto h = start({{"ms", 2000}}, ctx, 100);
  ASSERT_TRUE(clock->wait_for_sleepers(2));  // the tool and the time-out
  clock->advance(100ms);
  ASSERT_TRUE(clock->wait_for_sleepers(2));  // the tool and the grace
  clock->advance(500ms);
  auto outcome = finish(std::move(h));
  // 100 ms until the time-out and 500 ms of grace give 600 ms.
  EXPECT_EQ(elapsed_since(start_time), 600ms);
  auto& r = std::get<tools::ToolResult>(outcome);
  EXPECT_EQ(r.output, "Tool 'sleeper' timed out after 100ms");
  EXPECT_EQ(r.error_kind, events::ToolErrorKind(events::ToolErrorKind::Timeout{"sleeper", 100}));
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_FALSE(r.metadata);
  EXPECT_FALSE(caller.is_cancelled());  // only the child was stopped
}

TEST_F(DeadlineTest, ToolEndingInTheGraceStillTimesOut) {
  auto h = start({{"ms", 300}}, context(), 100);
  ASSERT_TRUE(clock->wait_for_sleepers(2));
  clock->advance(100ms);
  ASSERT_TRUE(clock->wait_for_sleepers(2));
  // The clock now stands at 300 ms, when the tool ends; the grace would have run until 600 ms.
  clock->advance(200ms);  // the tool answers "slept" inside the grace
  auto r = std::get<tools::ToolResult>(finish(std::move(h)));
  EXPECT_EQ(r.output, "Tool 'sleeper' timed out after 100ms");
}

TEST_F(DeadlineTest, CallerCancellationStopsTheToolThroughItsChildToken) {
  auto ctx = context();
  auto h = start({{"watch_token", true}}, ctx, std::nullopt);
  // One sleeper only: with no time-out given, the tool's own sleep is the only one.
  ASSERT_TRUE(clock->wait_for_sleepers(1));
  ctx.cancellation.cancel();
  auto r = std::get<tools::ToolResult>(finish(std::move(h)));
  EXPECT_EQ(r.output, "Tool 'sleeper' cancelled by caller");
  EXPECT_EQ(r.error_kind, events::ToolErrorKind(events::ToolErrorKind::Cancelled{"sleeper"}));
  EXPECT_EQ(r.exit_code, 1);
}

TEST_F(DeadlineTest, CancelledBeforeTheStartNeverRunsTheTool) {
  auto ctx = context();
  ctx.cancellation.cancel();
  auto r = std::get<tools::ToolResult>(finish(start({}, ctx, 100)));
  EXPECT_EQ(r.output, "Tool 'sleeper' cancelled by caller");
  // The start counter shows that the tool was not entered, which the output text alone would not
  // prove.
  EXPECT_EQ(sleeper->starts->load(), 0);
}

TEST_F(DeadlineTest, FinishedToolWinsAndExecutorErrorsPassThrough) {
  auto h = start({{"ms", 50}}, context(), 100);
  ASSERT_TRUE(clock->wait_for_sleepers(2));
  // The tool ends at 50 ms, half-way to the time-out, and its answer is returned unchanged.
  clock->advance(50ms);
  EXPECT_EQ(std::get<tools::ToolResult>(finish(std::move(h))).output, "slept");

  // A refusal by the executor comes back as the error alternative, not as a tool result with a
  // failing exit code.
  auto refused = rt.block_on(execute_tool_with_deadline(executor, "read", {{"file_path", "/etc/passwd"}},
                                                        context(), std::nullopt, clock));
  ASSERT_TRUE(std::holds_alternative<ToolExecutionError>(refused));
  EXPECT_NE(std::get<ToolExecutionError>(refused).message.find("Workspace boundary check failed"),
            std::string::npos);
}

TEST_F(DeadlineTest, TimeOutsPastTheClocksRangeNeverFire) {
  // 10^13 ms is about 317 years, more than the 292 or so that a signed 64-bit count of nanoseconds
  // can hold. The second value is the largest the parameter takes.
  for (std::uint64_t timeout_ms :
       {std::uint64_t{10'000'000'000'000}, std::numeric_limits<std::uint64_t>::max()}) {
    auto h = start({{"ms", 50}}, context(), timeout_ms);
    ASSERT_TRUE(clock->wait_for_sleepers(2)) << timeout_ms;  // the tool and the time-out
    clock->advance(50ms);
    EXPECT_EQ(std::get<tools::ToolResult>(finish(std::move(h))).output, "slept") << timeout_ms;
    // A sleep left behind here would also upset the sleeper count of the next round.
    ASSERT_TRUE(clock->wait_for_no_sleepers());  // the time-out's sleep is withdrawn
  }
}

}  // namespace
}  // namespace nyx::agent
