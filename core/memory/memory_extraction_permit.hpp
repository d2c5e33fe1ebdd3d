#pragma once

#include <atomic>
#include <memory>

#include "async/notify.hpp"

namespace nyx::memory {

// Whether a post-run memory extraction holds the permit, and a wake-up when
// it lets go; shared by an agent memory and its permits.
struct ExtractionFlight {
  std::atomic<bool> busy{false};
  async::Notify released;
};

// Held while one post-run memory extraction runs; dropping it lets the next begin.
class MemoryExtractionPermit {
 public:
  explicit MemoryExtractionPermit(std::shared_ptr<ExtractionFlight> flight) : flight_(std::move(flight)) {}
  MemoryExtractionPermit(MemoryExtractionPermit&&) noexcept = default;
  MemoryExtractionPermit& operator=(MemoryExtractionPermit&& other) noexcept {
    release();
    flight_ = std::move(other.flight_);
    return *this;
  }
  MemoryExtractionPermit(const MemoryExtractionPermit&) = delete;
  MemoryExtractionPermit& operator=(const MemoryExtractionPermit&) = delete;
  ~MemoryExtractionPermit() { release(); }

 private:
  void release() {
    if (flight_) {
      flight_->busy.store(false, std::memory_order_release);
      flight_->released.notify_waiters();
    }
    flight_.reset();
  }
  std::shared_ptr<ExtractionFlight> flight_;
};

}  // namespace nyx::memory
