#pragma once

// Hands values from a thread outside the runtime (the JavaScript thread) to
// coroutines waiting on oneshot channels, in bursts.
//
//   auto relay = Relay::of(co_await boost::asio::this_coro::executor);
//   post_to_js_thread([relay, tx = std::move(tx)]() mutable { relay->send(std::move(tx), answer); });
//
// Sending straight from such a thread wakes an idle worker for every value;
// when one thread answers many waiters in a row, those wake-ups cost it more
// than its own work. Through the relay only the first value of a burst posts
// to the runtime; the rest ride along, and the worker that takes the burst
// resumes each receiver in turn on its own thread. A burst that runs long
// hands what is left to the pool as plain sends, so one slow receiver does
// not hold back the others for more than a short while.

#include <chrono>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "async/oneshot.hpp"
#include "async/task.hpp"

namespace nyx::async {

class Relay : public std::enable_shared_from_this<Relay> {
 public:
  // How long a burst resumes receivers on the worker that took it.
  static constexpr std::chrono::microseconds kResumeHereFor{500};

  // The relay of `ex`'s execution context, made on first use; its bursts
  // run on the pool under `ex` (not on a task's strand).
  static std::shared_ptr<Relay> of(const Executor& ex);

  explicit Relay(Executor pool) : pool_(std::move(pool)) {}

  // Any thread, never blocks: `value` reaches `tx`'s receiver from a worker.
  template <class T>
  void send(oneshot::Sender<T> tx, T value) {
    push(std::make_unique<Delivery<T>>(std::move(tx), std::move(value)));
  }

  // The context's shutdown: queued values are dropped, their senders with
  // them, and so is every value handed in later (a late reply from a host
  // thread that still holds the relay must not post to a context that is gone).
  void drop_queued();

 private:
  struct Item {
    virtual ~Item() = default;
    virtual void deliver(bool here) = 0;
  };
  template <class T>
  struct Delivery final : Item {
    Delivery(oneshot::Sender<T> t, T v) : tx(std::move(t)), value(std::move(v)) {}
    void deliver(bool here) override {
      if (here) {
        tx.send_here(std::move(value));
      } else {
        tx.send(std::move(value));
      }
    }
    oneshot::Sender<T> tx;
    T value;
  };

  void push(std::unique_ptr<Item> item);
  void drain();

  Executor pool_;
  std::mutex mu_;
  std::vector<std::unique_ptr<Item>> queued_;
  bool posted_ = false;  // a drain is on its way
  bool closed_ = false;  // the context has shut down
};

}  // namespace nyx::async
