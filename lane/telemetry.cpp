/*
 * Passes lane measurements to instruments installed at most once per process, through an atomic
 * pointer that each record function loads.
 */
#include "lane/telemetry.hpp"

#include <atomic>

namespace nyx::lane {
namespace {

// Set once and never released, so readers need no lock.
std::atomic<TelemetryInstruments*> g_instruments{nullptr};

}  // namespace

bool install_telemetry(std::shared_ptr<TelemetryInstruments> instruments) {
  if (!instruments) return false;
  static std::shared_ptr<TelemetryInstruments> keep;
  TelemetryInstruments* expected = nullptr;
  // Of several racing callers only one finds null and goes on. `instruments` still owns the object
  // until `keep` takes it over, so the published pointer is valid in between.
  if (!g_instruments.compare_exchange_strong(expected, instruments.get(), std::memory_order_acq_rel))
    return false;
  keep = std::move(instruments);
  return true;
}

void record_submit(std::string_view lane) {
  if (auto* t = g_instruments.load(std::memory_order_acquire)) t->add_submitted(lane);
}

void record_complete(std::string_view lane, double duration_seconds) {
  if (auto* t = g_instruments.load(std::memory_order_acquire)) {
    t->add_completed(lane);
    t->record_duration(lane, duration_seconds);
  }
}

void record_failure(std::string_view lane) {
  if (auto* t = g_instruments.load(std::memory_order_acquire)) t->add_failed(lane);
}

}  // namespace nyx::lane
