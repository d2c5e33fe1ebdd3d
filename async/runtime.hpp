#pragma once

// The shared executor: N worker threads running one io_context, plus a
// separate pool of threads for blocking work (fsync'd writes, renames, git,
// archive extraction) so that blocking calls never stall a worker. Work
// queued while every worker is busy waits for one to free up, so a worker
// must never block or compute for long. Work queued from outside wakes an
// idle worker. Work a worker queues for a task waits until that worker's
// current step ends; what the worker cannot then take at once wakes an idle
// one, so tasks that can run side by side do, while a hand-off from one task
// to the next wakes nobody.
//
//   nyx::async::Runtime rt({.worker_threads = 2});
//   int n = rt.block_on(count_files(dir));       // from a non-runtime thread
//
// Rules for coroutine code (among them a GCC 12 miscompilation to avoid) are
// in async/README.md.
//
// Runtime threads block SIGPIPE, so writing to a closed pipe fails with EPIPE.
//
// Inside a task, `co_await spawn_blocking([] { return fsync_and_rename(); })`
// runs the call on the blocking pool. Shutdown aborts every live task, waits
// for them to wind down (up to `shutdown_grace`), then joins every thread.

#include <chrono>
#include <cstddef>
#include <exception>
#include <future>
#include <memory>
#include <optional>
#include <type_traits>

#include "async/task.hpp"

namespace nyx::async {

class Runtime {
 public:
  struct Options {
    std::size_t worker_threads = 0;    // 0: one per usable core, at least 2
    std::size_t blocking_threads = 8;  // at least 1
    std::chrono::milliseconds shutdown_grace{5000};
  };

  Runtime();
  explicit Runtime(Options options);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // The runtime whose worker or blocking thread is calling, or nullptr.
  static Runtime* current();
  // True on a worker thread of a runtime (not on its blocking pool).
  static bool on_worker_thread();

  Executor executor() const;
  Executor blocking_executor() const;
  std::size_t worker_count() const;

  template <class T>
  JoinHandle<T> spawn(Awaitable<T> work) {
    return JoinHandle<T>(detail::start_task(executor(), std::move(work), tracker_));
  }

  // Runs `work` as a task and blocks the calling thread until it ends; returns
  // its value or rethrows its exception. Not from this runtime's own threads.
  template <class T>
  T block_on(Awaitable<T> work) {
    check_block_on_thread();
    auto promise = std::make_shared<std::promise<T>>();
    auto result = promise->get_future();
    spawn(deliver(std::move(work), promise)).detach();
    return result.get();
  }

  // Where spawn() from this runtime's threads puts tasks.
  detail::SpawnTarget spawn_target() const { return {executor(), tracker_}; }

  // Aborts all tasks, waits for them, joins every thread. Idempotent; not from
  // this runtime's own threads (refused with std::logic_error). The destructor
  // shuts down too and never throws: run on one of the runtime's own threads,
  // it drops the tasks and leaves that thread to end once its handler returns.
  void shutdown();

 private:
  template <class T>
  static Awaitable<void> deliver(Awaitable<T> work, std::shared_ptr<std::promise<T>> promise) {
    try {
      if constexpr (std::is_void_v<T>) {
        co_await std::move(work);
        promise->set_value();
      } else {
        promise->set_value(co_await std::move(work));
      }
    } catch (...) {
      promise->set_exception(std::current_exception());
    }
  }
  void check_block_on_thread() const;

  struct Impl;
  std::shared_ptr<Impl> impl_;  // also held by each thread while it runs
  std::shared_ptr<detail::TaskTracker> tracker_;
};

// Runs `f` on a blocking pool and resumes the caller with its result (or its
// exception). Cancelling the await abandons the result; the call itself runs
// to its end, as blocking code cannot be interrupted.
template <class F>
Awaitable<std::invoke_result_t<F>> spawn_blocking_on(Executor pool, F f) {
  using R = std::invoke_result_t<F>;
  struct Job : detail::Waiter {
    std::optional<std::conditional_t<std::is_void_v<R>, bool, R>> value;
    std::exception_ptr error;
  };
  auto job = std::make_shared<Job>();
  auto parked = detail::Waiter::park(
      job,
      [&](const std::shared_ptr<detail::Waiter>&) {
        boost::asio::post(pool, [job, f = std::move(f)]() mutable {
          try {
            if constexpr (std::is_void_v<R>) {
              f();
            } else {
              job->value.emplace(f());
            }
          } catch (...) {
            job->error = std::current_exception();
          }
          if (job->claim()) job->complete();
        });
        return false;
      },
      nullptr);
  co_await std::move(parked);
  if (job->error) std::rethrow_exception(job->error);
  if constexpr (!std::is_void_v<R>) co_return std::move(*job->value);
}

// spawn_blocking_on the current runtime's pool.
template <class F>
Awaitable<std::invoke_result_t<F>> spawn_blocking(F f) {
  Runtime* rt = Runtime::current();
  if (!rt) throw std::logic_error("spawn_blocking outside a runtime");
  return spawn_blocking_on(rt->blocking_executor(), std::move(f));
}

}  // namespace nyx::async
