/*
 * Stores metrics in three maps, each with its own shared_mutex: an update locks one exclusively, a
 * lookup locks one shared. A name comes into being at its first update, and until then its getter
 * returns nullopt. Histogram statistics are brought up to date with each sample, so a read merely
 * copies them. reset and snapshot hold all three locks together, in the same order, so a snapshot
 * sees the state before a reset or after it, not a mix.
 */
#include "lane/metrics.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>

namespace nyx::lane {
namespace {

// The smaller (larger) of two values, a NaN giving way to the other.
double min_of(double a, double b) { return std::fmin(a, b); }
double max_of(double a, double b) { return std::fmax(a, b); }

double percentile(const std::vector<double>& sorted, double q) {
  const std::size_t n = sorted.size();
  const auto i = std::min(n - 1, static_cast<std::size_t>(static_cast<double>(n) * q));
  return sorted[i];
}

}  // namespace

void LocalMetrics::increment_counter(std::string_view name, std::uint64_t amount) {
  std::unique_lock lock(counters_mu_);
  // The map's transparent comparator searches by string_view, so a std::string is built just for a
  // new name.
  auto it = counters_.find(name);
  if (it == counters_.end()) it = counters_.emplace(std::string(name), 0).first;
  it->second += amount;
}

void LocalMetrics::set_gauge(std::string_view name, double value) {
  std::unique_lock lock(gauges_mu_);
  auto it = gauges_.find(name);
  if (it == gauges_.end()) {
    gauges_.emplace(std::string(name), value);
  } else {
    it->second = value;
  }
}

void LocalMetrics::record_histogram(std::string_view name, double sample) {
  std::unique_lock lock(histograms_mu_);
  auto it = histograms_.find(name);
  if (it == histograms_.end()) {
    Histogram h;
    // Starting from opposite extremes lets a finite first sample become both min and max.
    h.stats.min = std::numeric_limits<double>::max();
    h.stats.max = -std::numeric_limits<double>::max();
    it = histograms_.emplace(std::string(name), std::move(h)).first;
  }
  auto& h = it->second;
  h.samples.push_back(sample);
  auto& s = h.stats;
  s.sum += sample;
  s.min = min_of(s.min, sample);
  s.max = max_of(s.max, sample);
  s.count += 1;
  s.mean = s.sum / static_cast<double>(s.count);
  // Sorting a copy keeps samples in arrival order; the cost grows with the whole history and is
  // paid under the exclusive lock.
  auto sorted = h.samples;
  std::sort(sorted.begin(), sorted.end(), [](double a, double b) { return a < b; });
  s.p50 = percentile(sorted, 0.5);
  s.p90 = percentile(sorted, 0.9);
  s.p95 = percentile(sorted, 0.95);
  s.p99 = percentile(sorted, 0.99);
}

std::optional<std::uint64_t> LocalMetrics::get_counter(std::string_view name) const {
  std::shared_lock lock(counters_mu_);
  auto it = counters_.find(name);
  if (it == counters_.end()) return std::nullopt;
  return it->second;
}

std::optional<double> LocalMetrics::get_gauge(std::string_view name) const {
  std::shared_lock lock(gauges_mu_);
  auto it = gauges_.find(name);
  if (it == gauges_.end()) return std::nullopt;
  return it->second;
}

std::optional<HistogramStats> LocalMetrics::get_histogram_stats(std::string_view name) const {
  std::shared_lock lock(histograms_mu_);
  auto it = histograms_.find(name);
  if (it == histograms_.end()) return std::nullopt;
  return it->second.stats;
}

void LocalMetrics::reset() {
  std::unique_lock c(counters_mu_);
  std::unique_lock g(gauges_mu_);
  std::unique_lock h(histograms_mu_);
  counters_.clear();
  gauges_.clear();
  histograms_.clear();
}

MetricsSnapshot LocalMetrics::snapshot() const {
  std::shared_lock c(counters_mu_);
  std::shared_lock g(gauges_mu_);
  std::shared_lock h(histograms_mu_);
  MetricsSnapshot out;
  // A range insert and not an assignment, since the snapshot's maps use another comparator and so
  // are another type.
  out.counters.insert(counters_.begin(), counters_.end());
  out.gauges.insert(gauges_.begin(), gauges_.end());
  for (const auto& [name, hist] : histograms_) out.histograms.emplace(name, hist.stats);
  return out;
}

}  // namespace nyx::lane
