#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "async/clock.hpp"
#include "async/notify.hpp"
#include "async/runtime.hpp"
#include "lane/queue_manager.hpp"
#include "testing/eventually.hpp"

namespace nyx::lane {

// A command whose attempts follow a script: attempt n (from 0) runs
// `behaviour(n)`. It counts its attempts.
class ScriptedCommand final : public Command {
 public:
  using Behaviour = std::function<async::Awaitable<json::Value>(int attempt)>;
  ScriptedCommand(std::string type, Behaviour behaviour, bool repeatable = true, bool abandoned = false)
      : type_(std::move(type)),
        behaviour_(std::move(behaviour)),
        repeatable_(repeatable),
        abandoned_(abandoned) {}

  async::Awaitable<json::Value> execute() override { return behaviour_(attempts_.fetch_add(1)); }
  std::string command_type() const override { return type_; }
  bool repeatable_after_timeout() const override { return repeatable_; }
  bool abandoned() const override { return abandoned_; }
  int attempts() const { return attempts_.load(); }

 private:
  std::string type_;
  Behaviour behaviour_;
  bool repeatable_;
  bool abandoned_;
  std::atomic<int> attempts_{0};
};

inline async::Awaitable<json::Value> succeed(int attempt) { co_return json::Value{{"attempt", attempt}}; }
inline async::Awaitable<json::Value> fail(int) {
  throw LaneError::command_error("boom");
  co_return json::Value();
}
inline async::Awaitable<json::Value> hang(int) {
  co_await async::Clock::real()->sleep(std::chrono::hours(24));
  co_return json::Value();
}

// A gate a command waits at until the test opens it (open before the wait
// counts too).
class CommandGate {
 public:
  void open() { notify_->notify_one(); }
  ScriptedCommand::Behaviour behaviour(json::Value result = json::Value::object()) const {
    return [n = notify_, result](int) -> async::Awaitable<json::Value> {
      co_await n->wait();
      co_return result;
    };
  }

 private:
  std::shared_ptr<async::Notify> notify_ = std::make_shared<async::Notify>();
};

class LaneQueueTest : public ::testing::Test {
 protected:
  std::shared_ptr<async::ManualClock> clock = std::make_shared<async::ManualClock>();
  EventEmitter emitter{4096};
  async::broadcast::Receiver<LaneEvent> events = emitter.subscribe();
  // Declared last, so it stops first: a scheduler still ticking when a test
  // ends must not outlive the clock and the emitter it uses.
  async::Runtime rt{async::Runtime::Options{.worker_threads = 3, .blocking_threads = 4}};

  template <class T>
  T run(async::Awaitable<T> work) {
    return rt.block_on(std::move(work));
  }

  QueueManagerBuilder builder() { return QueueManagerBuilder(emitter).with_clock(clock); }

  async::oneshot::Receiver<CommandResult> submit(QueueManager& m, std::string lane,
                                                 std::shared_ptr<Command> c) {
    return run(m.submit(std::move(lane), std::move(c)));
  }
  // Bounded in real time: a command that is never started fails the test
  // instead of hanging it.
  CommandResult result(async::oneshot::Receiver<CommandResult>& rx) {
    auto r = run(rx.recv_for(std::chrono::seconds(10)));
    if (!r) throw std::runtime_error("no reply within 10 s");
    if (!*r) throw std::runtime_error("reply channel closed");
    return std::move(**r);
  }

  // Every event sent so far, in order.
  std::vector<LaneEvent> drain_events() {
    std::vector<LaneEvent> out;
    for (;;) {
      auto r = events.try_recv();
      if (auto* e = std::get_if<LaneEvent>(&r)) {
        out.push_back(std::move(*e));
      } else if (!std::holds_alternative<async::broadcast::Lagged>(r)) {
        return out;
      }
    }
  }
  static std::vector<std::string> keys(const std::vector<LaneEvent>& events) {
    std::vector<std::string> out;
    for (const auto& e : events) out.push_back(e.key);
    return out;
  }
};

}  // namespace nyx::lane
