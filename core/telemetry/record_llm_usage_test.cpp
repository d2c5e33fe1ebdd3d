#include "core/telemetry/record_llm_usage.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace nyx::telemetry {
namespace {

TEST(RecordLlmUsage, DoesNothingWithoutAnObserver) {
  record_llm_usage(1, 2, 3, "stop");  // no span, no observer: no effect, no failure
  ScopedLlmUsageCapture capture;
  EXPECT_TRUE(capture.records().empty());
}

TEST(RecordLlmUsage, CaptureSeesEveryRecordFromAnyThread) {
  {
    ScopedLlmUsageCapture capture;
    record_llm_usage(10, 5, 15, "stop");
    std::thread([] { record_llm_usage(1, 0, 1, std::nullopt); }).join();
    EXPECT_EQ(capture.records(), (std::vector<LlmUsageRecord>{{10, 5, 15, "stop"}, {1, 0, 1, std::nullopt}}));
  }
  // The capture's end removes the observer.
  ScopedLlmUsageCapture later;
  record_llm_usage(7, 7, 14, "length");
  EXPECT_EQ(later.records(), (std::vector<LlmUsageRecord>{{7, 7, 14, "length"}}));
}

}  // namespace
}  // namespace nyx::telemetry
