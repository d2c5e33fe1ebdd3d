/*
 * Checks how lane events are built and delivered, then the settings of an alert manager made for
 * queue depth alone.
 */
#include "lane/lane_event.hpp"

#include <gtest/gtest.h>

#include "base/time/clock.hpp"
#include "lane/alert_manager.hpp"

namespace nyx::lane {
namespace {

TEST(LaneEventTest, EmptyEventAndEmitterWithoutSubscribers) {
  const auto before = time::now();
  const auto e = LaneEvent::empty("queue.shutdown.started");
  EXPECT_EQ(e.key, "queue.shutdown.started");
  EXPECT_TRUE(std::holds_alternative<LaneEvent::Empty>(e.payload));
  // Not strictly later, since two clock reads may give the same time.
  EXPECT_GE(e.timestamp, before);
  EXPECT_EQ(LaneEvent::empty("").key, "");

  EventEmitter emitter(100);
  emitter.emit(LaneEvent::empty("queue.shutdown.started"));  // nobody listens: gone
  // Subscribing after the first send shows that a late subscriber doesn't get earlier events; the
  // one sent next must arrive.
  auto rx = emitter.subscribe();
  EXPECT_TRUE(std::holds_alternative<async::broadcast::Empty>(rx.try_recv()));
  emitter.emit(LaneEvent::with_map("queue.command.submitted", json::Value{{"lane_id", "q"}}));
  auto got = rx.try_recv();
  ASSERT_TRUE(std::holds_alternative<LaneEvent>(got));
  EXPECT_EQ(std::get<LaneEvent>(got).map()->at("lane_id"), "q");
  // A capacity of 0 is refused at construction.
  EXPECT_THROW(EventEmitter(0), std::invalid_argument);
}

TEST(AlertManagerTest, QueueDepthAlertsOnly) {
  auto m = AlertManager::with_queue_depth_alerts(50, 100);
  const auto depth = m->queue_depth();
  EXPECT_TRUE(depth.enabled);
  EXPECT_EQ(depth.warning_threshold, 50u);
  EXPECT_EQ(depth.critical_threshold, 100u);
  const auto latency = m->latency();
  // The latency alert must stay off, with both thresholds at the largest double.
  EXPECT_FALSE(latency.enabled);
  EXPECT_EQ(latency.warning_threshold, std::numeric_limits<double>::max());
  EXPECT_EQ(latency.critical_threshold, std::numeric_limits<double>::max());
  EXPECT_EQ(m->callback_count(), 0u);
}

}  // namespace
}  // namespace nyx::lane
