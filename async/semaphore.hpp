#pragma once

// Async counting semaphore with FIFO fairness.
//
//   Semaphore slots(4);
//   auto permit = co_await slots.acquire();   // released when `permit` dies
//
// Waiters are served strictly in arrival order: a waiter asking for many
// permits holds back later ones that would fit (no starvation of large
// requests). A cancelled acquire leaves the queue and takes nothing.

#include <cstddef>
#include <memory>
#include <optional>

#include <boost/asio/awaitable.hpp>

namespace nyx::async {

class Semaphore {
  struct State;

 public:
  explicit Semaphore(std::size_t permits);
  Semaphore(const Semaphore&) = delete;
  Semaphore& operator=(const Semaphore&) = delete;

  // Held permits; given back on destruction. May outlive the Semaphore object.
  class Permit {
   public:
    Permit() = default;
    Permit(Permit&& o) noexcept;
    Permit& operator=(Permit&& o) noexcept;
    ~Permit();
    std::size_t count() const { return n_; }
    // Gives the permits back now.
    void release();
    // Drops the permits without giving them back.
    void forget();

   private:
    friend class Semaphore;
    Permit(std::shared_ptr<State> s, std::size_t n) : s_(std::move(s)), n_(n) {}
    std::shared_ptr<State> s_;
    std::size_t n_ = 0;
  };

  // Waits until `n` permits are free and takes them.
  boost::asio::awaitable<Permit> acquire(std::size_t n = 1);
  // Takes `n` permits if they are free now and nobody is queued.
  std::optional<Permit> try_acquire(std::size_t n = 1);
  void add_permits(std::size_t n);
  std::size_t available_permits() const;

 private:
  static boost::asio::awaitable<Permit> acquire_impl(std::shared_ptr<State> s, std::size_t n);
  std::shared_ptr<State> s_;
};

}  // namespace nyx::async
