/*
 * Tests the path from NYX_LOG to the sink: whether fields are evaluated, what a CaptureSink keeps
 * and what happens once the sink is gone. The sink is process-wide, so each test sets the one it
 * needs and leaves none installed.
 */
#include "base/log.hpp"

#include <gtest/gtest.h>

namespace nyx::log {
namespace {

TEST(Log, NoSinkDropsEventsWithoutBuildingFields) {
  set_sink(nullptr);
  int built = 0;
  auto expensive = [&] {
    ++built;
    return std::string("x");
  };
  // The lambda call sits inside the macro's enabled check, so the counter would rise if the fields
  // were built before it.
  NYX_LOG(Error, "nyx::test", "dropped", {"value", expensive()});
  EXPECT_EQ(built, 0);
}

TEST(Log, CaptureSinkKeepsLevelTargetMessageAndTypedFields) {
  auto sink = std::make_shared<CaptureSink>(Level::Info);
  ScopedSink guard(sink);
  // The int 200 is stored as int64_t, while the largest uint64_t keeps its unsigned type and would
  // not fit a signed one.
  NYX_LOG(Info, "nyx_code_core::llm", "request sent", {"status", 200}, {"url", "http://x"}, {"ok", true},
          {"bytes", uint64_t{18446744073709551615ull}});
  // Debug is 4 and the sink's limit is Info, 3, so this event is dropped.
  NYX_LOG(Debug, "nyx_code_core::llm", "too verbose", {"k", 1});
  auto events = sink->events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].level, Level::Info);
  EXPECT_EQ(events[0].target, "nyx_code_core::llm");
  EXPECT_EQ(events[0].message, "request sent");
  ASSERT_NE(events[0].field("status"), nullptr);
  EXPECT_EQ(std::get<int64_t>(*events[0].field("status")), 200);
  EXPECT_EQ(field_text(*events[0].field("url")), "http://x");
  EXPECT_EQ(field_text(*events[0].field("ok")), "true");
  EXPECT_EQ(field_text(*events[0].field("bytes")), "18446744073709551615");
  EXPECT_EQ(events[0].field("missing"), nullptr);
}

TEST(Log, RemovingTheSinkStopsDelivery) {
  auto sink = std::make_shared<CaptureSink>();
  set_sink(sink);
  set_sink(nullptr);
  NYX_LOG(Error, "t", "m");
  EXPECT_TRUE(sink->events().empty());
  EXPECT_FALSE(enabled(Level::Error));
}

}  // namespace
}  // namespace nyx::log
