/*
 * Builds the JSON form of a metrics snapshot, one object for each kind of metric. Floating-point
 * values pass through one filter first, because JSON cannot express NaN or infinity; counters are
 * copied unfiltered.
 */
#include "sdk/node/hooks/metrics_snapshot_json.hpp"

#include <cmath>

namespace nyx::node {

namespace {

double finite_or_zero(double d) { return std::isfinite(d) ? d : 0.0; }

json::Value histogram_json(const lane::HistogramStats& h) {
  // Without samples the extremes mean nothing, and the filter alone would let a finite leftover
  // through. So a count of 0 forces both to 0.0, whatever the fields hold.
  const bool sampled = h.count > 0;
  return json::Value{
      {"count", h.count},
      {"max", sampled ? finite_or_zero(h.max) : 0.0},
      {"mean", finite_or_zero(h.mean)},
      {"min", sampled ? finite_or_zero(h.min) : 0.0},
      {"p50", finite_or_zero(h.p50)},
      {"p90", finite_or_zero(h.p90)},
      {"p95", finite_or_zero(h.p95)},
      {"p99", finite_or_zero(h.p99)},
      {"sum", finite_or_zero(h.sum)},
  };
}

}  // namespace

json::Value metrics_snapshot_to_json(const std::optional<lane::MetricsSnapshot>& snapshot) {
  // No snapshot gives JSON null, which a reader can tell from a snapshot whose three objects are
  // empty.
  if (!snapshot) return nullptr;
  json::Value counters = json::Value::object();
  for (const auto& [name, value] : snapshot->counters) counters[name] = value;
  json::Value gauges = json::Value::object();
  for (const auto& [name, value] : snapshot->gauges) gauges[name] = finite_or_zero(value);
  json::Value histograms = json::Value::object();
  for (const auto& [name, stats] : snapshot->histograms) histograms[name] = histogram_json(stats);
  return json::Value{{"counters", std::move(counters)},
                     {"gauges", std::move(gauges)},
                     {"histograms", std::move(histograms)}};
}

}  // namespace nyx::node
