#include "async/runtime.hpp"

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "base/log.hpp"
#include "base/system/usable_cores.hpp"

namespace nyx::async {

namespace {
thread_local Runtime* current_runtime = nullptr;
thread_local bool current_is_worker = false;
}  // namespace

struct Runtime::Impl {
  using Guard = boost::asio::executor_work_guard<boost::asio::io_context::executor_type>;

  // The default concurrency hint: a worker that queues more than it can run
  // at once wakes an idle worker, so tasks woken or spawned together run
  // side by side. (Hint 1 kept such work behind the worker that made it: a
  // task computing for a while held back every task it had woken.) A single
  // hand-off stays cheap: what a worker queues for a task runs on that worker
  // once its handler returns (see detail/continuing_executor.hpp), and wakes
  // nobody when nothing else waits.
  boost::asio::io_context workers;
  boost::asio::io_context blocking;
  std::optional<Guard> workers_guard;
  std::optional<Guard> blocking_guard;
  std::vector<std::thread> worker_threads;
  std::vector<std::thread> blocking_threads;
  std::chrono::milliseconds grace{0};
  std::atomic<bool> shut_down{false};

  // Lets the threads run out and joins them; the calling thread, when it is
  // one of them, is detached instead (its thread function keeps this alive).
  void stop_and_join() {
    workers_guard.reset();
    blocking_guard.reset();
    workers.stop();
    blocking.stop();
    for (auto* threads : {&worker_threads, &blocking_threads}) {
      for (auto& t : *threads) {
        if (t.get_id() == std::this_thread::get_id()) {
          t.detach();
        } else if (t.joinable()) {
          t.join();
        }
      }
    }
  }
};

Runtime::Runtime() : Runtime(Options{}) {}

Runtime::Runtime(Options options)
    : impl_(std::make_shared<Impl>()), tracker_(std::make_shared<detail::TaskTracker>()) {
  std::size_t workers = options.worker_threads;
  if (workers == 0) workers = std::max<std::size_t>(2, system::usable_cores());
  std::size_t blocking = std::max<std::size_t>(1, options.blocking_threads);
  impl_->grace = options.shutdown_grace;
  // Tasks spawned on either context's executors from anywhere belong to this runtime.
  detail::track_tasks_of(impl_->workers, tracker_);
  detail::track_tasks_of(impl_->blocking, tracker_);
  impl_->workers_guard.emplace(impl_->workers.get_executor());
  impl_->blocking_guard.emplace(impl_->blocking.get_executor());

  auto run = [this](boost::asio::io_context& ctx, const char* kind) {
    current_runtime = this;
    current_is_worker = std::string_view(kind) == "worker";
    // A write into a pipe whose reader is gone (a child's stdin) must fail
    // with EPIPE, not kill the process; children get an empty mask anyway.
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
    for (;;) {
      try {
        ctx.run();
        break;
      } catch (const std::exception& e) {
        // Handlers do not throw (task exceptions are captured); keep the thread alive if one does.
        NYX_LOG(Error, "nyx_async", "runtime handler threw", {"thread", kind}, {"error", e.what()});
      }
    }
    current_runtime = nullptr;
    current_is_worker = false;
  };
  try {
    for (std::size_t i = 0; i < workers; ++i) {
      impl_->worker_threads.emplace_back([impl = impl_, run] { run(impl->workers, "worker"); });
    }
    for (std::size_t i = 0; i < blocking; ++i) {
      impl_->blocking_threads.emplace_back([impl = impl_, run] { run(impl->blocking, "blocking"); });
    }
  } catch (...) {
    // A thread that cannot start (no memory for its stack) fails the
    // construction; the threads already running are stopped and joined.
    shutdown();
    throw;
  }
}

Runtime::~Runtime() {
  try {
    if (current_runtime != this) {
      shutdown();
      return;
    }
    // Destroyed by one of its own tasks: that thread cannot be joined, so it
    // is left to finish its handler and end; the other threads are joined.
    if (!impl_->shut_down.exchange(true)) {
      NYX_LOG(Error, "nyx_async", "runtime destroyed from one of its own threads; its tasks are dropped");
      tracker_->close_and_abort_all();
      impl_->stop_and_join();
    }
    current_runtime = nullptr;
  } catch (const std::exception& e) {
    NYX_LOG(Error, "nyx_async", "runtime shutdown failed", {"error", e.what()});
  }
}

Runtime* Runtime::current() { return current_runtime; }

bool Runtime::on_worker_thread() { return current_runtime != nullptr && current_is_worker; }

Executor Runtime::executor() const { return impl_->workers.get_executor(); }

Executor Runtime::blocking_executor() const { return impl_->blocking.get_executor(); }

std::size_t Runtime::worker_count() const { return impl_->worker_threads.size(); }

void Runtime::check_block_on_thread() const {
  if (current_runtime == this) {
    throw std::logic_error("block_on called from a thread of the same runtime");
  }
}

void Runtime::shutdown() {
  // Checked before the flag is set, so a refused call leaves the runtime to be
  // shut down (and its threads joined) later.
  if (current_runtime == this) {
    throw std::logic_error("Runtime::shutdown called from one of its own threads");
  }
  if (impl_->shut_down.exchange(true)) return;
  tracker_->close_and_abort_all();
  if (!tracker_->wait_empty(impl_->grace)) {
    NYX_LOG(Warn, "nyx_async", "tasks still running at runtime shutdown; they are dropped");
  }
  impl_->stop_and_join();
}

namespace detail {

SpawnTarget current_spawn_target() {
  Runtime* rt = Runtime::current();
  if (!rt) throw std::logic_error("spawn outside a runtime: no runtime runs on this thread");
  return rt->spawn_target();
}

}  // namespace detail
}  // namespace nyx::async
