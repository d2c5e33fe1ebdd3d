/*
 * Tests the manager from builder to drain through a shared fixture, and the limiter and booster a
 * single lane creates from its configuration. Tests that need commands to run call start() first;
 * the statistics tests leave it out so that nothing is dequeued.
 */
#include "lane/queue_manager.hpp"

#include <gtest/gtest.h>

#include "lane/lane_test_fixture.hpp"

namespace nyx::lane {
namespace {

using namespace std::chrono_literals;

TEST_F(LaneQueueTest, StartTwiceRunsOneSchedulerAndRestartsAfterItEnded) {
  auto m = builder().with_lane("l", LaneConfig{.max_concurrency = 1}, 1).build();
  run(m->start());
  run(m->start());
  auto rx = submit(*m, "l", std::make_shared<ScriptedCommand>("t", succeed));
  EXPECT_EQ(result(rx).index(), 0u);
  m->shutdown();
  run(m->drain());
  // Takes the events sent since the last call, so the second count sees only the end of the second
  // scheduler.
  auto count_complete = [&] {
    auto k = keys(drain_events());
    return std::count(k.begin(), k.end(), "queue.shutdown.complete");
  };
  EXPECT_EQ(count_complete(), 1) << "two schedulers would each announce their end";
  // The scheduler ended normally: a new start runs a new one, which ends at
  // once on the idle, shutting-down queue.
  run(m->start());
  // Joins the second scheduler, so its completion event has been sent before the count.
  run(m->drain());
  EXPECT_EQ(count_complete(), 1);
}

TEST_F(LaneQueueTest, DrainWithoutShutdownLeavesTheSchedulerRunning) {
  auto m = builder().with_lane("l", LaneConfig{.max_concurrency = 1}, 1).build();
  run(m->start());
  // The queue is idle and not shutting down, so this returns without joining the scheduler.
  run(m->drain());
  auto rx = submit(*m, "l", std::make_shared<ScriptedCommand>("t", succeed));
  EXPECT_EQ(result(rx).index(), 0u) << "still scheduling after the drain";
}

TEST_F(LaneQueueTest, StatsSumTheLanes) {
  auto m = builder()
               .with_lane("a", LaneConfig{.min_concurrency = 2, .max_concurrency = 4}, 1)
               .with_lane("b", LaneConfig{.max_concurrency = 1}, 2)
               .build();
  // No scheduler was started, so all submissions stay pending: 3 in "a" and 1 in "b" give the
  // total of 4.
  for (int i = 0; i < 3; ++i) submit(*m, "a", std::make_shared<ScriptedCommand>("t", succeed));
  submit(*m, "b", std::make_shared<ScriptedCommand>("t", succeed));
  const auto s = m->stats();
  EXPECT_EQ(s.total_pending, 4u);
  EXPECT_EQ(s.total_active, 0u);
  EXPECT_EQ(s.dead_letter_count, 0u) << "no dead-letter queue";
  // Three pending, none active, then the configured minimum of 2 and maximum of 4.
  EXPECT_EQ(s.lanes.at("a"), (LaneStatus{3, 0, 2, 4}));
}

TEST_F(LaneQueueTest, BuilderKeepsOneDefinitionPerIdWithItsPriority) {
  LaneConfig first{.max_concurrency = 1};
  LaneConfig second{.max_concurrency = 7};
  auto b = builder();
  // The second call replaces both the configuration and the priority, so neither 1 nor 3 survives.
  b.with_lane("x", first, 3).with_lane("x", second, 9);
  ASSERT_EQ(b.lanes().size(), 1u);
  EXPECT_EQ(b.lanes().at("x").first, second);
  EXPECT_EQ(b.lanes().at("x").second, 9);
  EXPECT_EQ(b.build()->stats().lanes.at("x").max_concurrency, 7u);
}

TEST(LaneTest, LimiterAndBoosterFollowTheConfiguration) {
  Lane plain("p", LaneConfig{}, 4);
  EXPECT_EQ(plain.rate_limiter(), nullptr);
  EXPECT_EQ(plain.booster(), std::nullopt);
  EXPECT_EQ(plain.base_priority(), 4);

  LaneConfig config{.rate_limit = LaneRateLimit{60, 60s}};
  config.with_priority_boost(PriorityBoostConfig::standard(300s));
  Lane both("b", config, 5);
  ASSERT_NE(both.rate_limiter(), nullptr);
  // The bucket starts full, so all 60 operations are available before any time passes.
  EXPECT_EQ(both.rate_limiter()->available(), 60u);
  ASSERT_TRUE(both.booster());
  EXPECT_EQ(both.booster()->boosts, config.priority_boost->boosts);
}

}  // namespace
}  // namespace nyx::lane
