/*
 * Checks LocalMetrics against exact values, QueueMetrics through the backend its copies share, and
 * the telemetry calls by their merely returning.
 */
#include "lane/metrics.hpp"

#include <gtest/gtest.h>

#include "lane/telemetry.hpp"

namespace nyx::lane {
namespace {

TEST(MetricsTest, CountersAndGauges) {
  LocalMetrics m;
  EXPECT_EQ(m.get_counter("x"), std::nullopt) << "never incremented is absent, not 0";
  m.increment_counter("x", 3);
  m.increment_counter("x", 3);
  EXPECT_EQ(m.get_counter("x"), 6u);
  m.set_gauge("g", 1.5);
  m.set_gauge("g", -2.0);
  EXPECT_EQ(m.get_gauge("g"), -2.0);
}

TEST(MetricsTest, HistogramStatisticsAndPercentileIndices) {
  // The expected values follow the field order of HistogramStats: count, sum, min, max, mean, p50,
  // p90, p95, p99. For five samples p50 is index floor(2.5) = 2 of the sorted values, which is 3,
  // and p90 is index 4, which is 5.
  struct Case {
    std::vector<double> samples;
    HistogramStats want;
  };
  const Case cases[] = {
      {{7.5}, {1, 7.5, 7.5, 7.5, 7.5, 7.5, 7.5, 7.5, 7.5}},
      {{5, 1, 4, 2, 3}, {5, 15, 1, 5, 3, 3, 5, 5, 5}},
      {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, {10, 55, 1, 10, 5.5, 6, 10, 10, 10}},
  };
  for (const auto& c : cases) {
    // A fresh backend for each case, because all cases use the same name.
    LocalMetrics m;
    for (double s : c.samples) m.record_histogram("h", s);
    EXPECT_EQ(m.get_histogram_stats("h"), c.want) << c.samples.size() << " samples";
  }
}

TEST(MetricsTest, ResetForgetsNamesAndSnapshotCarriesStatisticsOnly) {
  auto metrics = QueueMetrics::local();
  // Copies the handle and not the backend, so updates and a reset made through one show through
  // the other.
  auto copy = metrics;
  metrics->increment_counter("c", 1);
  metrics->set_gauge("g", 2);
  metrics->record_histogram("h", 3);
  auto snap = copy->snapshot();
  EXPECT_EQ(snap.counters.at("c"), 1u);
  EXPECT_EQ(snap.gauges.at("g"), 2.0);
  EXPECT_EQ(snap.histograms.at("h").count, 1u);
  copy->reset();
  snap = metrics->snapshot();
  EXPECT_TRUE(snap.counters.empty() && snap.gauges.empty() && snap.histograms.empty());
  EXPECT_EQ(metrics->get_histogram_stats("h"), std::nullopt);
}

TEST(MetricsTest, TelemetryWithoutInstrumentsDoesNothing) {
  record_submit("query");
  record_complete("query", 0.5);
  record_failure("query");
  SUCCEED();
}

}  // namespace
}  // namespace nyx::lane
