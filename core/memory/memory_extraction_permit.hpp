#pragma once

#include <atomic>
#include <memory>

namespace nyx::memory {

// Held while one post-run memory extraction runs; dropping it lets the next begin.
class MemoryExtractionPermit {
 public:
  explicit MemoryExtractionPermit(std::shared_ptr<std::atomic<bool>> flag) : flag_(std::move(flag)) {}
  MemoryExtractionPermit(MemoryExtractionPermit&&) noexcept = default;
  MemoryExtractionPermit& operator=(MemoryExtractionPermit&& other) noexcept {
    release();
    flag_ = std::move(other.flag_);
    return *this;
  }
  MemoryExtractionPermit(const MemoryExtractionPermit&) = delete;
  MemoryExtractionPermit& operator=(const MemoryExtractionPermit&) = delete;
  ~MemoryExtractionPermit() { release(); }

 private:
  void release() {
    if (flag_) flag_->store(false, std::memory_order_release);
    flag_.reset();
  }
  std::shared_ptr<std::atomic<bool>> flag_;
};

}  // namespace nyx::memory
