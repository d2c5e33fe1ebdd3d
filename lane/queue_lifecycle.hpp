#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "async/notify.hpp"
#include "async/task.hpp"

namespace nyx::lane {

class QueueLifecycle;

// Counts one admitted command as in flight until it is dropped after its
// final outcome; dropping it wakes whoever waits for a change.
class WorkPermit {
 public:
  explicit WorkPermit(std::shared_ptr<QueueLifecycle> lifecycle) : lifecycle_(std::move(lifecycle)) {}
  WorkPermit(WorkPermit&&) noexcept = default;
  WorkPermit& operator=(WorkPermit&& o) noexcept {
    if (this != &o) {
      release();
      lifecycle_ = std::move(o.lifecycle_);
    }
    return *this;
  }
  ~WorkPermit() { release(); }

 private:
  void release();
  std::shared_ptr<QueueLifecycle> lifecycle_;
};

// The open / shutting-down state of a queue and its count of commands in
// flight. Admission and the start of shutdown are serialized, so no command
// is admitted once shutdown has begun.
class QueueLifecycle : public std::enable_shared_from_this<QueueLifecycle> {
 public:
  // A permit, or nothing once shutdown has begun.
  std::optional<WorkPermit> admit();
  // True for the call that set the flag.
  bool begin_shutdown();
  bool is_shutting_down() const { return shutting_down_.load(std::memory_order_acquire); }
  bool is_idle() const { return in_flight_.load(std::memory_order_acquire) == 0; }
  std::uint64_t in_flight() const { return in_flight_.load(std::memory_order_acquire); }

  void notify_changed() { changed_.notify_waiters(); }
  // Registered from the call on: take it before checking a condition.
  async::Notify::Notified changed() { return changed_.notified(); }

 private:
  friend class WorkPermit;
  async::Notify changed_;
  std::mutex admission_;
  std::atomic<std::uint64_t> in_flight_{0};
  std::atomic<bool> shutting_down_{false};
};

}  // namespace nyx::lane
