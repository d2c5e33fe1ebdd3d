#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace nyx::telemetry {

// Keeps every record made while alive, for tests; installs itself through
// SetObserver and removes the observer after.
template <typename Record, void (*SetObserver)(std::function<void(const Record&)>)>
class ScopedRecordCapture {
 public:
  ScopedRecordCapture() : shared_(std::make_shared<Shared>()) {
    SetObserver([shared = shared_](const Record& r) {
      std::lock_guard lock(shared->mu);
      shared->records.push_back(r);
    });
  }
  ~ScopedRecordCapture() { SetObserver(nullptr); }
  ScopedRecordCapture(const ScopedRecordCapture&) = delete;
  ScopedRecordCapture& operator=(const ScopedRecordCapture&) = delete;

  std::vector<Record> records() const {
    std::lock_guard lock(shared_->mu);
    return shared_->records;
  }

 private:
  struct Shared {
    mutable std::mutex mu;
    std::vector<Record> records;
  };
  std::shared_ptr<Shared> shared_;
};

}  // namespace nyx::telemetry
