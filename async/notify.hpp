#pragma once

// Wakes tasks that wait for "something changed".
//
// notify_waiters() wakes every task waiting at that moment and leaves nothing
// behind for later waiters. notify_one() wakes the oldest waiter or, when none
// waits, stores a single permit that the next wait consumes at once.
//
// To not miss a notify_waiters() between checking a condition and waiting,
// take the Notified before the check:
//
//   auto changed = notify.notified();    // registered from here on
//   if (idle()) co_return;
//   co_await changed.wait();

#include <cstdint>
#include <memory>

#include <boost/asio/awaitable.hpp>

namespace nyx::async {

class Notify {
  struct State;

 public:
  Notify();
  Notify(const Notify&) = delete;
  Notify& operator=(const Notify&) = delete;

  void notify_one();
  void notify_waiters();

  class Notified {
   public:
    // Completes on a notify_waiters() made since notified() was called, on a
    // notify_one() (or its stored permit).
    boost::asio::awaitable<void> wait();

   private:
    friend class Notify;
    Notified(std::shared_ptr<State> s, std::uint64_t generation)
        : s_(std::move(s)), generation_(generation) {}
    static boost::asio::awaitable<void> wait_impl(std::shared_ptr<State> s, std::uint64_t generation);
    std::shared_ptr<State> s_;
    std::uint64_t generation_;
  };

  Notified notified();
  // notified().wait() in one step.
  boost::asio::awaitable<void> wait() { return notified().wait(); }

 private:
  std::shared_ptr<State> s_;
};

}  // namespace nyx::async
