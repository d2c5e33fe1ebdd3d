#pragma once

#include <atomic>
#include <memory>

namespace nyx::testing {

// A one-way latch a test opens to let a held response go on. Shared between
// the test thread and the server thread; once released it stays released.
class Gate {
 public:
  static std::shared_ptr<Gate> make() { return std::make_shared<Gate>(); }

  void release() {
    released_.store(true, std::memory_order_release);
    released_.notify_all();
  }
  bool released() const { return released_.load(std::memory_order_acquire); }
  // Blocks the calling thread until the gate is released.
  void wait() const { released_.wait(false, std::memory_order_acquire); }

 private:
  std::atomic<bool> released_{false};
};

}  // namespace nyx::testing
