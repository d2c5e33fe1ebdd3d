/*
 * Checks the metrics JSON against a literal document, using inputs that mix ordinary numbers with
 * NaN and both infinities, then checks number types separately.
 */
#include "sdk/node/hooks/metrics_snapshot_json.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "base/json/parser.hpp"

namespace nyx::node {
namespace {

TEST(MetricsSnapshotJson, NamesSortedFloatsFiniteAndEmptyHistogramsZero) {
  EXPECT_TRUE(metrics_snapshot_to_json(std::nullopt).is_null());

  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  lane::MetricsSnapshot s;
  s.counters = {{"b.sent", 7}, {"a.failed", 0}};
  s.gauges = {{"depth", 2.5}, {"broken", nan}, {"huge", -inf}};
  // The values run count, sum, min, max, mean, p50, p90, p95, p99. Here the extremes are infinite
  // and the mean is NaN, and all three must come out as 0.0.
  s.histograms["idle"] = lane::HistogramStats{0, 0, inf, -inf, nan, 0, 0, 0, 0};
  // A sampled histogram keeps its extremes, 1 and 2. Only its infinite p99 is replaced by 0.0.
  s.histograms["wait"] = lane::HistogramStats{2, 3, 1, 2, 1.5, 1, 2, 2, inf};
  const json::Value j = metrics_snapshot_to_json(s);

  EXPECT_EQ(j, json::parse(R"({
    "counters": {"a.failed": 0, "b.sent": 7},
    "gauges": {"broken": 0.0, "depth": 2.5, "huge": 0.0},
    "histograms": {
      "idle": {"count": 0, "max": 0.0, "mean": 0.0, "min": 0.0, "p50": 0.0, "p90": 0.0, "p95": 0.0,
               "p99": 0.0, "sum": 0.0},
      "wait": {"count": 2, "max": 2.0, "mean": 1.5, "min": 1.0, "p50": 1.0, "p90": 2.0, "p95": 2.0,
               "p99": 0.0, "sum": 3.0}}})"));
  // Counters stay integers, every statistic but the count a float.
  EXPECT_TRUE(j["counters"]["b.sent"].is_number_unsigned());
  EXPECT_TRUE(j["histograms"]["wait"]["count"].is_number_unsigned());
  EXPECT_TRUE(j["histograms"]["wait"]["sum"].is_number_float());
  // The replacement for NaN must itself be a float, not an integer 0.
  EXPECT_TRUE(j["gauges"]["broken"].is_number_float());
}

}  // namespace
}  // namespace nyx::node
