#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "async/task.hpp"

namespace nyx::search {

struct MetricsSnapshot {
  std::map<std::string, std::uint64_t> error_counts;  // by error kind name
  std::uint64_t successes = 0;
  std::uint64_t failures = 0;
  std::uint64_t transient_failures = 0;
  std::uint64_t permanent_failures = 0;
  std::uint64_t latency_p50_ms = 0;
  std::uint64_t latency_p95_ms = 0;
  std::uint64_t latency_p99_ms = 0;
};

// Outcomes and latencies of engine requests, shared by the engines of a
// search and whoever reads it.
class Metrics {
 public:
  static std::shared_ptr<Metrics> create() { return std::make_shared<Metrics>(); }

  void record_success(std::chrono::milliseconds latency);
  void record_failure(std::string_view kind, bool transient, std::chrono::milliseconds latency);

  async::Awaitable<MetricsSnapshot> snapshot() const;
  MetricsSnapshot snapshot_now() const;

 private:
  mutable std::mutex mutex_;
  MetricsSnapshot counts_;
  std::vector<std::uint64_t> latencies_ms_;
};

}  // namespace nyx::search
