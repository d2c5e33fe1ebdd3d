/*
 * Keeps one process-wide observer in a slot behind a reader-writer lock. Installing takes the lock
 * exclusively and recording takes it shared, so records from several threads may run the observer
 * at the same time.
 */
#include "core/llm/http/metrics.hpp"

#include <mutex>
#include <shared_mutex>

namespace nyx::llm::http {

namespace {

struct Slot {
  std::shared_mutex mu;
  HttpMetricsCallback callback;
};

Slot& slot() {
  static Slot* s = new Slot();  // never destroyed: transports may record during exit
  return *s;
}

}  // namespace

void set_http_metrics_callback(HttpMetricsCallback callback) {
  std::unique_lock lock(slot().mu);
  slot().callback = std::move(callback);
}

void clear_http_metrics_callback() { set_http_metrics_callback(nullptr); }

void maybe_record_metrics(HttpMetricsRecord record) {
  std::shared_lock lock(slot().mu);
  if (slot().callback) slot().callback(std::move(record));
}

}  // namespace nyx::llm::http
