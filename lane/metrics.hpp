#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

namespace nyx::lane {

struct HistogramStats {
  std::uint64_t count = 0;
  double sum = 0;
  double min = 0;
  double max = 0;
  double mean = 0;
  double p50 = 0;
  double p90 = 0;
  double p95 = 0;
  double p99 = 0;
  friend bool operator==(const HistogramStats&, const HistogramStats&) = default;
};

// Every metric at one moment; histograms as statistics only.
struct MetricsSnapshot {
  std::map<std::string, std::uint64_t> counters;
  std::map<std::string, double> gauges;
  std::map<std::string, HistogramStats> histograms;
};

// Named counters, gauges and histograms. No operation fails.
class MetricsBackend {
 public:
  virtual ~MetricsBackend() = default;
  virtual void increment_counter(std::string_view name, std::uint64_t amount) = 0;
  virtual void set_gauge(std::string_view name, double value) = 0;
  virtual void record_histogram(std::string_view name, double sample) = 0;
  virtual std::optional<std::uint64_t> get_counter(std::string_view name) const = 0;
  virtual std::optional<double> get_gauge(std::string_view name) const = 0;
  virtual std::optional<HistogramStats> get_histogram_stats(std::string_view name) const = 0;
  virtual void reset() = 0;
  virtual MetricsSnapshot snapshot() const = 0;
};

// In memory, three tables each under its own lock. A histogram keeps every
// sample; the percentiles are taken from a sorted copy at each new sample.
class LocalMetrics final : public MetricsBackend {
 public:
  void increment_counter(std::string_view name, std::uint64_t amount) override;
  void set_gauge(std::string_view name, double value) override;
  void record_histogram(std::string_view name, double sample) override;
  std::optional<std::uint64_t> get_counter(std::string_view name) const override;
  std::optional<double> get_gauge(std::string_view name) const override;
  std::optional<HistogramStats> get_histogram_stats(std::string_view name) const override;
  // Forgets every name. Locks counters, gauges, histograms in that order.
  void reset() override;
  MetricsSnapshot snapshot() const override;

 private:
  struct Histogram {
    std::vector<double> samples;
    HistogramStats stats;
  };
  mutable std::shared_mutex counters_mu_;
  std::map<std::string, std::uint64_t, std::less<>> counters_;
  mutable std::shared_mutex gauges_mu_;
  std::map<std::string, double, std::less<>> gauges_;
  mutable std::shared_mutex histograms_mu_;
  std::map<std::string, Histogram, std::less<>> histograms_;
};

// A cheaply copied handle; copies share one backend.
class QueueMetrics {
 public:
  explicit QueueMetrics(std::shared_ptr<MetricsBackend> backend) : backend_(std::move(backend)) {}
  static QueueMetrics local() { return QueueMetrics(std::make_shared<LocalMetrics>()); }

  MetricsBackend& backend() const { return *backend_; }
  MetricsBackend* operator->() const { return backend_.get(); }

 private:
  std::shared_ptr<MetricsBackend> backend_;
};

}  // namespace nyx::lane
