#pragma once

#include <optional>

#include "base/json/value.hpp"
#include "lane/metrics.hpp"

namespace nyx::node {

// The JSON form hosts read a lane queue's metrics in: null without a
// snapshot, else {counters, gauges, histograms}, each keyed by metric name.
// A float that is not finite is written as 0, and so are the extremes of a
// histogram without samples.
json::Value metrics_snapshot_to_json(const std::optional<lane::MetricsSnapshot>& snapshot);

}  // namespace nyx::node
