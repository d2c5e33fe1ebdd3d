#pragma once

// Tasks: a coroutine spawned on its own strand, with a handle to await, abort
// or detach it.
//
//   auto h = nyx::async::spawn(fetch(url));   // on the current runtime
//   Response r = co_await h.join();
//
// Aborting emits a terminal cancellation into the task: the operation it is
// suspended on completes with operation_aborted and, as Asio coroutines throw
// on every later co_await once cancelled, its work stops at its next await.
// Dropping a JoinHandle aborts the task (the C++ stand-in for dropping a
// future); call detach() to let it run on. An exception that no handle can
// observe (detached or dropped task) is logged, never rethrown.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/strand.hpp>

#include "async/detail/waiter.hpp"
#include "base/error.hpp"

namespace nyx::async {

using Executor = boost::asio::any_io_executor;
template <class T>
using Awaitable = boost::asio::awaitable<T>;

// Reported by join() for a task that was aborted before it finished.
class TaskAborted : public nyx::Error {
 public:
  TaskAborted() : nyx::Error("task was aborted") {}
};

// True for the exception a cancelled Asio operation throws.
bool is_operation_aborted(const std::exception_ptr& e);

// The outcome of a finished task: its value, or the exception it ended with.
template <class T>
class JoinResult {
 public:
  static JoinResult success(T v) { return JoinResult(std::move(v), nullptr, false); }
  static JoinResult failure(std::exception_ptr e, bool aborted) {
    return JoinResult(std::nullopt, e, aborted);
  }

  bool ok() const { return !error_; }
  // The task was aborted and did not finish on its own.
  bool aborted() const { return aborted_; }
  std::exception_ptr error() const { return error_; }
  // The value; rethrows the task's exception (TaskAborted after an abort).
  T get() && {
    rethrow_if_failed();
    return std::move(*value_);
  }

 private:
  JoinResult(std::optional<T> v, std::exception_ptr e, bool aborted)
      : value_(std::move(v)), error_(e), aborted_(aborted) {}
  void rethrow_if_failed() const {
    if (aborted_) throw TaskAborted();
    if (error_) std::rethrow_exception(error_);
  }
  std::optional<T> value_;
  std::exception_ptr error_;
  bool aborted_;
};

template <>
class JoinResult<void> {
 public:
  static JoinResult success() { return JoinResult(nullptr, false); }
  static JoinResult failure(std::exception_ptr e, bool aborted) { return JoinResult(e, aborted); }
  bool ok() const { return !error_; }
  bool aborted() const { return aborted_; }
  std::exception_ptr error() const { return error_; }
  void get() && {
    if (aborted_) throw TaskAborted();
    if (error_) std::rethrow_exception(error_);
  }

 private:
  JoinResult(std::exception_ptr e, bool aborted) : error_(e), aborted_(aborted) {}
  std::exception_ptr error_;
  bool aborted_;
};

namespace detail {

class TaskTracker;

// The type-independent part of a task: its strand, abort signal and finish state.
class TaskControl : public std::enable_shared_from_this<TaskControl> {
 public:
  explicit TaskControl(Executor strand) : strand_(std::move(strand)) {}
  virtual ~TaskControl() = default;

  const Executor& strand() const { return strand_; }
  boost::asio::cancellation_slot slot() { return signal_.slot(); }

  // Asks the task to stop; returns at once. Safe from any thread, any number of times.
  void request_abort();
  bool abort_requested() const { return abort_requested_.load(std::memory_order_acquire); }
  bool finished() const;

  // Completes once `task` has finished (at once if it has).
  static Awaitable<void> wait_finished(std::shared_ptr<TaskControl> task);

  // No handle will observe the result any more: failures are logged.
  void set_unobserved();
  // Called once, after the task finished, outside any lock.
  void set_on_finish(std::function<void()> f);

  void attach_tracker(std::shared_ptr<TaskTracker> tracker);

 protected:
  // Runs on the strand when the coroutine has ended; `error` is its exception.
  void finish(std::exception_ptr error);
  // The task ended with an exception after an abort was asked for.
  bool failed_by_abort(const std::exception_ptr& error) const;
  // A handle has taken the result.
  void mark_observed();

 private:
  Executor strand_;
  boost::asio::cancellation_signal signal_;  // emitted on the strand only
  std::atomic<bool> abort_requested_{false};
  mutable std::mutex mu_;
  bool finished_ = false;
  bool aborted_before_finish_ = false;
  bool unobserved_ = false;
  bool observed_ = false;
  std::exception_ptr error_;
  std::vector<std::shared_ptr<Waiter>> waiters_;
  std::function<void()> on_finish_;
  std::shared_ptr<TaskTracker> tracker_;
  std::list<std::weak_ptr<TaskControl>>::iterator tracker_pos_;
};

// Every live task of one runtime, so shutdown can abort them and wait.
class TaskTracker {
 public:
  void add(const std::shared_ptr<TaskControl>& task, std::list<std::weak_ptr<TaskControl>>::iterator* pos);
  void remove(std::list<std::weak_ptr<TaskControl>>::iterator pos);
  // Stops admitting tasks (later ones are aborted at once) and aborts the live ones.
  void close_and_abort_all();
  // Blocks until no task is live or the time-out passes; true when none is left.
  bool wait_empty(std::chrono::milliseconds timeout);
  bool closed() const;

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::list<std::weak_ptr<TaskControl>> tasks_;
  bool closed_ = false;
};

template <class T>
class TaskState final : public TaskControl {
 public:
  using TaskControl::TaskControl;
  using Stored = std::conditional_t<std::is_void_v<T>, bool, T>;

  static Awaitable<void> run(std::shared_ptr<TaskState> self, Awaitable<T> work) {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(work);
    } else {
      self->value_.emplace(co_await std::move(work));
    }
  }
  void on_complete(std::exception_ptr e) {
    error_ = e;
    finish(e);
  }

  // The result, once; later calls throw std::logic_error.
  JoinResult<T> take_result() {
    if (taken_.exchange(true)) throw std::logic_error("task result already taken");
    mark_observed();
    if (error_) return JoinResult<T>::failure(error_, failed_by_abort(error_));
    if constexpr (std::is_void_v<T>) {
      return JoinResult<T>::success();
    } else {
      return JoinResult<T>::success(std::move(*value_));
    }
  }

 private:
  std::optional<Stored> value_;
  std::exception_ptr error_;
  std::atomic<bool> taken_{false};
};

// The completion of a task's coroutine, carrying the task's abort slot.
// A type of its own rather than bind_cancellation_slot: to co_spawn (Boost
// 1.81) the binder looks like a handler with an executor, so co_spawn relays
// each abort through the task's executor holding a bare pointer to its relay
// signal, which lives in the task's state. On a never-blocking strand (a
// deferred spawn) that relay is a post: queued behind the task's finish, it
// would run after the state was freed. A handler with no executor of its own gets
// the abort forwarded inline, and the abort is only emitted on the strand.
template <class T>
struct TaskCompletion {
  using cancellation_slot_type = boost::asio::cancellation_slot;
  cancellation_slot_type get_cancellation_slot() const noexcept { return st->slot(); }
  void operator()(std::exception_ptr e) { st->on_complete(e); }
  std::shared_ptr<TaskState<T>> st;
};

// Where spawn() without an executor puts a task: the runtime of the calling thread.
struct SpawnTarget {
  Executor executor;
  std::shared_ptr<TaskTracker> tracker;
};
// Throws std::logic_error when the calling thread belongs to no runtime.
SpawnTarget current_spawn_target();

// The tracker of the runtime whose context runs `ex`, or nullptr for a
// context of no runtime; a runtime installs its tracker with track_tasks_of.
std::shared_ptr<TaskTracker> tracker_of(const Executor& ex);
void track_tasks_of(boost::asio::execution_context& context, std::shared_ptr<TaskTracker> tracker);

// The strand a task spawned on `ex` runs on.
Executor make_task_strand(const Executor& ex);
// `ex` queuing work behind the calling handler, waking no idle worker.
Executor deferring(const Executor& ex);
// The pool under a task's strand (whatever wraps it), or `ex` itself when
// it is no io_context's: for work that must not queue behind the task.
Executor pool_executor(const Executor& ex);

template <class T>
std::shared_ptr<TaskState<T>> start_task(const Executor& ex, Awaitable<T> work,
                                         std::shared_ptr<TaskTracker> tracker) {
  Executor strand = make_task_strand(ex);
  auto st = std::make_shared<TaskState<T>>(strand);
  if (!tracker) tracker = tracker_of(ex);
  if (tracker) st->attach_tracker(std::move(tracker));
  boost::asio::co_spawn(strand, TaskState<T>::run(st, std::move(work)), TaskCompletion<T>{st});
  return st;
}

}  // namespace detail

template <class T>
class TaskSet;

// Asks one task to stop without owning it: holding or dropping it neither
// keeps the task's result nor aborts the task. Asking a finished task does
// nothing.
class AbortHandle {
 public:
  AbortHandle() = default;
  explicit AbortHandle(std::shared_ptr<detail::TaskControl> task) : task_(std::move(task)) {}
  void request_abort() const {
    if (task_) task_->request_abort();
  }

 private:
  std::shared_ptr<detail::TaskControl> task_;
};

template <class T>
class [[nodiscard]] JoinHandle {
 public:
  JoinHandle() = default;
  explicit JoinHandle(std::shared_ptr<detail::TaskState<T>> st) : st_(std::move(st)) {}
  JoinHandle(JoinHandle&& o) noexcept : st_(std::move(o.st_)) {}
  JoinHandle& operator=(JoinHandle&& o) noexcept {
    if (this != &o) {
      release();
      st_ = std::move(o.st_);
    }
    return *this;
  }
  JoinHandle(const JoinHandle&) = delete;
  JoinHandle& operator=(const JoinHandle&) = delete;
  // Aborts the task unless it was detached or joined.
  ~JoinHandle() { release(); }

  bool valid() const { return st_ != nullptr; }
  bool is_finished() const { return st_ && st_->finished(); }

  // Waits for the task; returns its value or rethrows its exception
  // (TaskAborted when it was aborted). Once only. Cancelling the wait leaves the
  // task running and the handle usable.
  Awaitable<T> join() { return join_impl(checked()); }

  // Waits for the task and returns its outcome without throwing it.
  Awaitable<JoinResult<T>> join_result() { return join_result_impl(checked()); }

  // Completes once the task has ended, leaving its result to join(): a
  // source to race that loses nothing when it loses the race.
  Awaitable<void> finished() { return detail::TaskControl::wait_finished(checked()); }

  // Asks the task to stop and waits until it has wound down.
  Awaitable<void> abort() {
    auto st = checked();
    st->request_abort();
    return detail::TaskControl::wait_finished(st);
  }

  // Asks the task to stop; does not wait.
  void request_abort() {
    if (st_) st_->request_abort();
  }
  AbortHandle abort_handle() const { return AbortHandle(st_); }

  // Lets the task run on its own; its failure is logged.
  void detach() {
    if (st_) st_->set_unobserved();
    st_.reset();
  }

 private:
  template <class U>
  friend class TaskSet;

  std::shared_ptr<detail::TaskState<T>> checked() const {
    if (!st_) throw std::logic_error("empty JoinHandle");
    return st_;
  }
  static Awaitable<T> join_impl(std::shared_ptr<detail::TaskState<T>> st) {
    co_await detail::TaskControl::wait_finished(st);
    co_return st->take_result().get();
  }
  static Awaitable<JoinResult<T>> join_result_impl(std::shared_ptr<detail::TaskState<T>> st) {
    co_await detail::TaskControl::wait_finished(st);
    co_return st->take_result();
  }
  void release() {
    if (!st_) return;
    st_->set_unobserved();
    st_->request_abort();
    st_.reset();
  }
  std::shared_ptr<detail::TaskState<T>> st_;
};

// Spawns on `ex`: a strand is made for the task, unless `ex` is already a
// task's strand (a task's own executor), which the new task then shares: it
// takes turns with the tasks there, never runs beside them. A task on a
// runtime's executor belongs to that runtime: its shutdown aborts the task
// and waits.
template <class T>
JoinHandle<T> spawn(const Executor& ex, Awaitable<T> work) {
  return JoinHandle<T>(detail::start_task(ex, std::move(work), nullptr));
}

// Spawns on the runtime of the calling thread (a worker or blocking thread).
template <class T>
JoinHandle<T> spawn(Awaitable<T> work) {
  auto target = detail::current_spawn_target();
  return JoinHandle<T>(detail::start_task(target.executor, std::move(work), std::move(target.tracker)));
}

// spawn() for a worker that starts many short tasks in a row: the task never
// runs inline in the spawn; it is queued behind the caller's current step and
// starts once the caller suspends (on this worker, or on one the queue wakes
// then). A caller that computes without suspending holds the task back.
template <class T>
JoinHandle<T> spawn_deferred(Awaitable<T> work) {
  auto target = detail::current_spawn_target();
  return JoinHandle<T>(
      detail::start_task(detail::deferring(target.executor), std::move(work), std::move(target.tracker)));
}

// Spawns and detaches in one step.
template <class T>
void spawn_detached(Awaitable<T> work) {
  spawn(std::move(work)).detach();
}

}  // namespace nyx::async
