#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

namespace nyx::flow_graph {

// Counters of the projections made through one graph binding. Each moves on
// its own (relaxed): a reader may see one change before another.
struct FlowGraphProjectionStats {
  std::atomic<std::uint64_t> events_observed{0};
  std::atomic<std::uint64_t> projections_applied{0};
  std::atomic<std::uint64_t> projections_duplicate{0};
  std::atomic<std::uint64_t> projections_failed{0};
  std::atomic<std::uint64_t> sequence_gaps{0};
  std::atomic<std::uint64_t> sequence_conflicts{0};
  std::atomic<std::uint64_t> projections_cancelled{0};
  std::atomic<std::uint64_t> projections_in_flight{0};
  std::atomic<std::uint64_t> projection_micros_total{0};
  std::atomic<std::uint64_t> projection_micros_max{0};
  std::atomic<std::uint64_t> last_success_at_ms{0};
  std::atomic<std::uint64_t> last_failure_at_ms{0};

  static void bump(std::atomic<std::uint64_t>& counter, std::uint64_t by = 1) {
    counter.fetch_add(by, std::memory_order_relaxed);
  }
  // Adds one projection's time to the total and raises the maximum.
  void add_duration(std::uint64_t micros);
  void mark_success();
  void mark_failure();
};

// Held while one projection runs, from before it waits for the runtime. A
// projection that ends without finish() (its coroutine frame destroyed while
// waiting, or unwound) counts as failed and cancelled.
class ProjectionInFlight {
 public:
  explicit ProjectionInFlight(std::shared_ptr<FlowGraphProjectionStats> stats);
  ~ProjectionInFlight();
  ProjectionInFlight(const ProjectionInFlight&) = delete;
  ProjectionInFlight& operator=(const ProjectionInFlight&) = delete;

  // Settles the in-flight count and the durations; gives the duration.
  std::uint64_t finish();

 private:
  std::uint64_t elapsed_micros() const;

  std::chrono::steady_clock::time_point start_;
  std::shared_ptr<FlowGraphProjectionStats> stats_;
  bool finished_ = false;
};

}  // namespace nyx::flow_graph
