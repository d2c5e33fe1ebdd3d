#pragma once

// A set of tasks joined as they finish.
//
//   TaskSet<Outcome> set;
//   for (auto& job : jobs) set.spawn(run(job));
//   while (auto r = co_await set.join_next()) { Outcome o = std::move(*r).get(); ... }
//
// join_next() yields results in completion order; join_next_with_id() also
// names the task by the id spawn() returned. Destroying the set aborts
// the tasks still running (the C++ stand-in for dropping the set); shutdown()
// aborts them and waits until they have wound down.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "async/detail/park_in_slot.hpp"
#include "async/detail/waiter.hpp"
#include "async/task.hpp"

namespace nyx::async {

template <class T>
class TaskSet {
 public:
  TaskSet() : s_(std::make_shared<State>()) {}
  TaskSet(const TaskSet&) = delete;
  TaskSet& operator=(const TaskSet&) = delete;
  ~TaskSet() { abort_all(); }

  // Identifies a task of this set; never reused within the set.
  using TaskId = std::uint64_t;

  // On the runtime of the calling thread.
  TaskId spawn(Awaitable<T> work) { return add(nyx::async::spawn(std::move(work))); }
  TaskId spawn(const Executor& ex, Awaitable<T> work) { return add(nyx::async::spawn(ex, std::move(work))); }

  // The next finished task's outcome; nullopt when the set is empty.
  Awaitable<std::optional<JoinResult<T>>> join_next() { return join_next_impl(s_); }

  // As join_next(), with the id of the task the outcome belongs to.
  Awaitable<std::optional<std::pair<TaskId, JoinResult<T>>>> join_next_with_id() {
    return join_next_with_id_impl(s_);
  }

  // Every remaining outcome, in completion order.
  Awaitable<std::vector<JoinResult<T>>> join_all() { return join_all_impl(s_); }

  // Asks every running task to stop; their outcomes (aborted) still arrive through join_next().
  void abort_all() {
    std::lock_guard lock(s_->mu);
    for (auto& [id, h] : s_->running) h.request_abort();
  }

  // Aborts every task, waits for them and discards their outcomes.
  Awaitable<void> shutdown() {
    abort_all();
    return shutdown_impl(s_);
  }

  // Tasks not yet joined (running or finished).
  std::size_t size() const {
    std::lock_guard lock(s_->mu);
    return s_->running.size() + s_->finished.size();
  }
  bool empty() const { return size() == 0; }

 private:
  struct State {
    std::mutex mu;
    std::uint64_t next_id = 0;
    std::map<std::uint64_t, JoinHandle<T>> running;
    std::deque<std::pair<std::uint64_t, JoinResult<T>>> finished;
    std::shared_ptr<detail::Waiter> waiter;
  };

  TaskId add(JoinHandle<T> h) {
    auto st = h.st_;
    std::uint64_t id;
    {
      std::lock_guard lock(s_->mu);
      id = s_->next_id++;
      s_->running.emplace(id, std::move(h));
    }
    std::weak_ptr<State> weak = s_;
    st->set_on_finish([weak, id] {
      auto s = weak.lock();
      if (!s) return;
      std::lock_guard lock(s->mu);
      auto it = s->running.find(id);
      if (it == s->running.end()) return;
      // The result is taken here, so releasing the handle neither aborts nor logs.
      s->finished.emplace_back(id, it->second.st_->take_result());
      it->second.st_.reset();
      s->running.erase(it);
      if (s->waiter && s->waiter->claim()) s->waiter->complete();
      s->waiter.reset();
    });
    return id;
  }

  static Awaitable<std::optional<JoinResult<T>>> join_next_impl(std::shared_ptr<State> s) {
    auto next = join_next_with_id_impl(std::move(s));
    auto r = co_await std::move(next);
    if (!r) co_return std::nullopt;
    co_return std::optional<JoinResult<T>>(std::move(r->second));
  }

  static Awaitable<std::optional<std::pair<TaskId, JoinResult<T>>>> join_next_with_id_impl(
      std::shared_ptr<State> s) {
    for (;;) {
      {
        std::lock_guard lock(s->mu);
        if (!s->finished.empty()) {
          auto r = std::move(s->finished.front());
          s->finished.pop_front();
          co_return std::optional<std::pair<TaskId, JoinResult<T>>>(std::move(r));
        }
        if (s->running.empty()) co_return std::nullopt;
      }
      auto parked =
          detail::park_in_slot(s, [](const State& st) { return !st.finished.empty() || st.running.empty(); });
      co_await std::move(parked);
    }
  }

  static Awaitable<std::vector<JoinResult<T>>> join_all_impl(std::shared_ptr<State> s) {
    std::vector<JoinResult<T>> all;
    for (;;) {
      auto next = join_next_impl(s);
      auto r = co_await std::move(next);
      if (!r) break;
      all.push_back(std::move(*r));
    }
    co_return all;
  }

  static Awaitable<void> shutdown_impl(std::shared_ptr<State> s) {
    auto all = join_all_impl(s);
    co_await std::move(all);
  }

  std::shared_ptr<State> s_;
};

}  // namespace nyx::async
