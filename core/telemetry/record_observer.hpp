#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <shared_mutex>
#include <utility>

namespace nyx::telemetry {

// The one process-wide observer that stands in for a log span for one kind of
// record. Keep a single instance per kind (a function-local static).
template <typename Record>
class RecordObserver {
 public:
  using Observer = std::function<void(const Record&)>;

  // Hands make() to the observer. Without one there is no span to record on,
  // so make is not called and the cost is one atomic load.
  template <typename MakeRecord>
  void notify(MakeRecord&& make) const {
    if (!installed_.load(std::memory_order_acquire)) return;
    std::shared_lock lock(mu_);
    if (!observer_) return;
    observer_(std::forward<MakeRecord>(make)());
  }

  // Replaces the observer; an empty function removes it.
  void set(Observer observer) {
    std::unique_lock lock(mu_);
    installed_.store(static_cast<bool>(observer), std::memory_order_release);
    observer_ = std::move(observer);
  }

 private:
  std::atomic<bool> installed_{false};
  mutable std::shared_mutex mu_;
  Observer observer_;
};

}  // namespace nyx::telemetry
