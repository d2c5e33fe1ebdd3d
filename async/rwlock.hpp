#pragma once

// Async readers-writer lock, fair: requests are served in arrival order, so a
// waiting writer holds back readers that come after it (no writer starvation).
//
//   auto r = co_await lock.read();    // many readers at once
//   auto w = co_await lock.write();   // alone

#include <cstddef>
#include <optional>

#include <boost/asio/awaitable.hpp>

#include "async/semaphore.hpp"

namespace nyx::async {

class RwLock {
 public:
  RwLock() : sem_(kMaxReaders) {}

  // Releases on destruction. May outlive the RwLock object.
  class ReadGuard {
   public:
    ReadGuard() = default;
    void unlock() { permit_.release(); }

   private:
    friend class RwLock;
    explicit ReadGuard(Semaphore::Permit p) : permit_(std::move(p)) {}
    Semaphore::Permit permit_;
  };
  class WriteGuard {
   public:
    WriteGuard() = default;
    void unlock() { permit_.release(); }

   private:
    friend class RwLock;
    explicit WriteGuard(Semaphore::Permit p) : permit_(std::move(p)) {}
    Semaphore::Permit permit_;
  };

  boost::asio::awaitable<ReadGuard> read() { return guard<ReadGuard>(sem_.acquire(1)); }
  boost::asio::awaitable<WriteGuard> write() { return guard<WriteGuard>(sem_.acquire(kMaxReaders)); }

  std::optional<ReadGuard> try_read() { return try_guard<ReadGuard>(1); }
  std::optional<WriteGuard> try_write() { return try_guard<WriteGuard>(kMaxReaders); }

 private:
  // A writer takes every permit.
  static constexpr std::size_t kMaxReaders = std::size_t{1} << 30;

  template <class G>
  static boost::asio::awaitable<G> guard(boost::asio::awaitable<Semaphore::Permit> acquire) {
    co_return G(co_await std::move(acquire));
  }
  template <class G>
  std::optional<G> try_guard(std::size_t n) {
    auto p = sem_.try_acquire(n);
    if (!p) return std::nullopt;
    return G(std::move(*p));
  }
  Semaphore sem_;
};

}  // namespace nyx::async
