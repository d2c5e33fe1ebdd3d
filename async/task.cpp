#include "async/task.hpp"

#include <boost/asio/error.hpp>
#include <boost/asio/execution/context.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/require.hpp>
#include <boost/system/system_error.hpp>

#include "async/detail/continuing_executor.hpp"
#include "base/log.hpp"

namespace nyx::async {

bool is_operation_aborted(const std::exception_ptr& e) {
  if (!e) return false;
  try {
    std::rethrow_exception(e);
  } catch (const boost::system::system_error& se) {
    return se.code() == boost::asio::error::operation_aborted;
  } catch (...) {
    return false;
  }
}

namespace detail {

namespace {
std::string exception_text(const std::exception_ptr& e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return ex.what();
  } catch (...) {
    return "unknown error";
  }
}
}  // namespace

void TaskControl::request_abort() {
  if (abort_requested_.exchange(true, std::memory_order_acq_rel)) return;
  // The signal belongs to the strand: emit it there, and only while the task runs.
  boost::asio::post(strand_, [self = shared_from_this()] {
    {
      std::lock_guard lock(self->mu_);
      if (self->finished_) return;
    }
    self->signal_.emit(boost::asio::cancellation_type::terminal);
  });
}

bool TaskControl::finished() const {
  std::lock_guard lock(mu_);
  return finished_;
}

Awaitable<void> TaskControl::wait_finished(std::shared_ptr<TaskControl> self) {
  {
    std::lock_guard lock(self->mu_);
    if (self->finished_) co_return;
  }
  auto parked = Waiter::park(
      std::make_shared<Waiter>(),
      [self](const std::shared_ptr<Waiter>& w) {
        std::lock_guard lock(self->mu_);
        if (self->finished_) return true;
        self->waiters_.push_back(w);
        return false;
      },
      [self] {
        std::lock_guard lock(self->mu_);
        std::erase_if(self->waiters_, [](const auto& w) { return w->claimed(); });
      });
  co_await std::move(parked);
}

void TaskControl::set_unobserved() {
  std::exception_ptr lost;
  {
    std::lock_guard lock(mu_);
    unobserved_ = true;
    if (finished_ && !observed_ && !aborted_before_finish_) lost = error_;
  }
  if (lost) {
    NYX_LOG(Error, "nyx_async", "detached task failed", {"error", exception_text(lost)});
  }
}

void TaskControl::mark_observed() {
  std::lock_guard lock(mu_);
  observed_ = true;
}

void TaskControl::set_on_finish(std::function<void()> f) {
  bool run_now = false;
  {
    std::lock_guard lock(mu_);
    if (finished_) {
      run_now = true;
    } else {
      on_finish_ = std::move(f);
    }
  }
  if (run_now) f();
}

void TaskControl::attach_tracker(std::shared_ptr<TaskTracker> tracker) {
  tracker_ = std::move(tracker);
  tracker_->add(shared_from_this(), &tracker_pos_);
}

bool TaskControl::failed_by_abort(const std::exception_ptr& error) const {
  std::lock_guard lock(mu_);
  return error && aborted_before_finish_;
}

void TaskControl::finish(std::exception_ptr error) {
  std::vector<std::shared_ptr<Waiter>> waiters;
  std::function<void()> on_finish;
  bool log = false;
  {
    std::lock_guard lock(mu_);
    finished_ = true;
    aborted_before_finish_ = abort_requested();
    error_ = error;
    waiters.swap(waiters_);
    on_finish = std::move(on_finish_);
    log = error && unobserved_ && !aborted_before_finish_;
  }
  if (log) {
    NYX_LOG(Error, "nyx_async", "detached task failed", {"error", exception_text(error)});
  }
  for (auto& w : waiters) {
    if (w->claim()) w->complete();
  }
  if (on_finish) on_finish();
  if (tracker_) tracker_->remove(tracker_pos_);
}

void TaskTracker::add(const std::shared_ptr<TaskControl>& task,
                      std::list<std::weak_ptr<TaskControl>>::iterator* pos) {
  bool abort_now = false;
  {
    std::lock_guard lock(mu_);
    *pos = tasks_.insert(tasks_.end(), task);
    abort_now = closed_;
  }
  if (abort_now) task->request_abort();
}

void TaskTracker::remove(std::list<std::weak_ptr<TaskControl>>::iterator pos) {
  std::lock_guard lock(mu_);
  tasks_.erase(pos);
  if (tasks_.empty()) cv_.notify_all();
}

void TaskTracker::close_and_abort_all() {
  std::vector<std::shared_ptr<TaskControl>> live;
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    for (auto& w : tasks_) {
      if (auto t = w.lock()) live.push_back(std::move(t));
    }
  }
  for (auto& t : live) t->request_abort();
}

bool TaskTracker::wait_empty(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, timeout, [&] { return tasks_.empty(); });
}

namespace {

class TaskTrackerService : public boost::asio::execution_context::service {
 public:
  static boost::asio::execution_context::id id;
  explicit TaskTrackerService(boost::asio::execution_context& context)
      : boost::asio::execution_context::service(context) {}
  void shutdown() override {}
  // Set once, before the context runs anything.
  std::shared_ptr<TaskTracker> tracker;
};

boost::asio::execution_context::id TaskTrackerService::id;

}  // namespace

Executor make_task_strand(const Executor& ex) {
  // A strand over the type-erased executor is too large for the erased
  // executor's inline storage, so every copy of it, and every resumption
  // through it, would allocate. Over the pool's own executor it fits.
  using PoolExecutor = boost::asio::io_context::executor_type;
  static_assert(sizeof(boost::asio::strand<ContinuingExecutor>) <= sizeof(Executor::object_type));
  if (const auto* pool = ex.target<PoolExecutor>())
    return boost::asio::make_strand(ContinuingExecutor(*pool));
  if (const auto* pool = ex.target<ContinuingExecutor>()) return boost::asio::make_strand(*pool);
  // Spawned on a task's own strand: the new task shares it and takes turns
  // with the spawner. For stages of one pipeline that wait on each other
  // anyway this saves a thread hop at every hand-over.
  if (ex.target<boost::asio::strand<ContinuingExecutor>>() != nullptr) return ex;
  return boost::asio::make_strand(ex);
}

Executor pool_executor(const Executor& ex) {
  using PoolExecutor = boost::asio::io_context::executor_type;
  if (ex.target<PoolExecutor>() != nullptr) return ex;
  // Whoever asks first, the same plain executor: a service kept per context
  // holds on to it, and its work must not queue behind anyone's step.
  if (const auto* pool = ex.target<ContinuingExecutor>()) return pool->inner();
  if (const auto* strand = ex.target<boost::asio::strand<ContinuingExecutor>>())
    return strand->get_inner_executor().inner();
  // A task's strand over an executor of another kind.
  if (const auto* strand = ex.target<boost::asio::strand<Executor>>()) return strand->get_inner_executor();
  return ex;
}

Executor deferring(const Executor& ex) {
  // Never run inline. From a worker, the task's strand already queues the
  // work behind the current step, so no idle worker is woken per task.
  return boost::asio::require(ex, boost::asio::execution::blocking.never);
}

std::shared_ptr<TaskTracker> tracker_of(const Executor& ex) {
  auto& context = boost::asio::query(ex, boost::asio::execution::context);
  if (!boost::asio::has_service<TaskTrackerService>(context)) return nullptr;
  return boost::asio::use_service<TaskTrackerService>(context).tracker;
}

void track_tasks_of(boost::asio::execution_context& context, std::shared_ptr<TaskTracker> tracker) {
  boost::asio::use_service<TaskTrackerService>(context).tracker = std::move(tracker);
}

bool TaskTracker::closed() const {
  std::lock_guard lock(mu_);
  return closed_;
}

}  // namespace detail
}  // namespace nyx::async
