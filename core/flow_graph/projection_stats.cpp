/*
 * Counts graph projections and ties each one to an object whose lifetime does the accounting.
 * Constructing a ProjectionInFlight counts the event as observed and in flight; then either
 * finish() or the destructor takes it out of flight and adds its time, and finished_ keeps the
 * second from repeating the first. After finish(), counting the outcome is left to the caller.
 */
#include "core/flow_graph/projection_stats.hpp"

#include <algorithm>
#include <limits>

#include "base/time/clock.hpp"

namespace nyx::flow_graph {
namespace {

std::uint64_t epoch_ms_now() {
  // A clock before 1970 gives a negative number, which the cast would turn into a huge one; it
  // becomes 0.
  return static_cast<std::uint64_t>(std::max<std::int64_t>(0, time::now_millis()));
}

}  // namespace

void FlowGraphProjectionStats::add_duration(std::uint64_t micros) {
  bump(projection_micros_total, micros);
  std::uint64_t seen = projection_micros_max.load(std::memory_order_relaxed);
  // A failed exchange reloads seen, so the loop also ends once another thread has stored something
  // larger: 50 never replaces 80.
  while (seen < micros &&
         !projection_micros_max.compare_exchange_weak(seen, micros, std::memory_order_relaxed)) {
  }
}

void FlowGraphProjectionStats::mark_success() {
  last_success_at_ms.store(epoch_ms_now(), std::memory_order_relaxed);
}

void FlowGraphProjectionStats::mark_failure() {
  last_failure_at_ms.store(epoch_ms_now(), std::memory_order_relaxed);
}

ProjectionInFlight::ProjectionInFlight(std::shared_ptr<FlowGraphProjectionStats> stats)
    : start_(std::chrono::steady_clock::now()), stats_(std::move(stats)) {
  FlowGraphProjectionStats::bump(stats_->events_observed);
  FlowGraphProjectionStats::bump(stats_->projections_in_flight);
}

ProjectionInFlight::~ProjectionInFlight() {
  if (finished_) return;
  stats_->projections_in_flight.fetch_sub(1, std::memory_order_relaxed);
  FlowGraphProjectionStats::bump(stats_->projections_failed);
  FlowGraphProjectionStats::bump(stats_->projections_cancelled);
  stats_->add_duration(elapsed_micros());
  stats_->mark_failure();
}

std::uint64_t ProjectionInFlight::elapsed_micros() const {
  const auto elapsed = std::chrono::steady_clock::now() - start_;
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count();
  return micros < 0 ? 0 : static_cast<std::uint64_t>(micros);
}

std::uint64_t ProjectionInFlight::finish() {
  const std::uint64_t micros = elapsed_micros();
  stats_->projections_in_flight.fetch_sub(1, std::memory_order_relaxed);
  stats_->add_duration(micros);
  finished_ = true;
  return micros;
}

}  // namespace nyx::flow_graph
