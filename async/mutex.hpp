#pragma once

// Async mutex, fair: waiters get the lock in arrival order, and an unlock hands
// it straight to the next waiter (no barging). Hold it across co_await where a
// std::mutex must never be; keep plain std::mutex for short synchronous
// sections.
//
//   auto guard = co_await mu.lock();

#include <optional>

#include <boost/asio/awaitable.hpp>

#include "async/semaphore.hpp"

namespace nyx::async {

class Mutex {
 public:
  Mutex() : sem_(1) {}

  // Unlocks on destruction (or unlock()). May outlive the Mutex object.
  class Guard {
   public:
    Guard() = default;
    bool owns_lock() const { return permit_.count() > 0; }
    void unlock() { permit_.release(); }

   private:
    friend class Mutex;
    explicit Guard(Semaphore::Permit p) : permit_(std::move(p)) {}
    Semaphore::Permit permit_;
  };

  boost::asio::awaitable<Guard> lock() { return lock_impl(sem_.acquire(1)); }

  std::optional<Guard> try_lock() {
    auto p = sem_.try_acquire(1);
    if (!p) return std::nullopt;
    return Guard(std::move(*p));
  }

  bool is_locked() const { return sem_.available_permits() == 0; }

 private:
  static boost::asio::awaitable<Guard> lock_impl(boost::asio::awaitable<Semaphore::Permit> acquire) {
    co_return Guard(co_await std::move(acquire));
  }
  Semaphore sem_;
};

}  // namespace nyx::async
