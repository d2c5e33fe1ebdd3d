/*
 * Counts search outcomes and derives latency percentiles from the recorded times. Successes and
 * failures both add a latency, so the percentiles cover failed searches too. One mutex guards the
 * counters and the list, which keeps a snapshot consistent.
 */
#include "search/metrics.hpp"

#include <algorithm>
#include <cmath>

namespace nyx::search {

namespace {

// Nearest rank: the smallest latency with at least p% of them at or below.
std::uint64_t percentile(const std::vector<std::uint64_t>& sorted, double p) {
  if (sorted.empty()) return 0;
  // For ten latencies p50 gives rank 5, index 4, and p95 gives 9.5, rounded up to rank 10, index
  // 9. The clamp keeps rank - 1 from wrapping below zero.
  auto rank = static_cast<std::size_t>(std::ceil(p / 100.0 * static_cast<double>(sorted.size())));
  rank = std::clamp<std::size_t>(rank, 1, sorted.size());
  return sorted[rank - 1];
}

std::uint64_t as_ms(std::chrono::milliseconds d) {
  // A negative duration counts as 0; the cast would turn it into a huge number.
  return d.count() < 0 ? 0 : static_cast<std::uint64_t>(d.count());
}

}  // namespace

void Metrics::record_success(std::chrono::milliseconds latency) {
  std::lock_guard lock(mutex_);
  ++counts_.successes;
  latencies_ms_.push_back(as_ms(latency));
}

void Metrics::record_failure(std::string_view kind, bool transient, std::chrono::milliseconds latency) {
  std::lock_guard lock(mutex_);
  ++counts_.failures;
  ++(transient ? counts_.transient_failures : counts_.permanent_failures);
  ++counts_.error_counts[std::string(kind)];
  latencies_ms_.push_back(as_ms(latency));
}

MetricsSnapshot Metrics::snapshot_now() const {
  std::lock_guard lock(mutex_);
  MetricsSnapshot s = counts_;
  // A copy is sorted, so the recorded list keeps its order.
  auto sorted = latencies_ms_;
  std::sort(sorted.begin(), sorted.end());
  s.latency_p50_ms = percentile(sorted, 50);
  s.latency_p95_ms = percentile(sorted, 95);
  s.latency_p99_ms = percentile(sorted, 99);
  return s;
}

async::Awaitable<MetricsSnapshot> Metrics::snapshot() const { co_return snapshot_now(); }

}  // namespace nyx::search
