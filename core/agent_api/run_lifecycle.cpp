#include "core/agent_api/run_lifecycle.hpp"

#include <utility>

#include "base/error.hpp"
#include "core/agent_api/agent_session.hpp"
#include "core/error/code_error.hpp"
#include "core/runs/in_memory_run_store.hpp"

namespace nyx::agent_api {

agent::AgentResult RunOutcome::take() && {
  if (error) std::rethrow_exception(error);
  return std::move(*result);
}

std::string outermost_message(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const error::CodeError& e) {
    return e.message();
  } catch (const Error& e) {
    return e.message();
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

BlockingRunLifecycle BlockingRunLifecycle::from_session(
    const AgentSession& session, std::string run_id,
    std::optional<persistence::SessionPersistenceContext> persistence) {
  BlockingRunLifecycle out;
  out.persistence_ = std::move(persistence);
  out.cleanup_ = RunCleanupState::from_session(session, std::move(run_id));
  out.run_store_ = session.run_store;
  return out;
}

async::Awaitable<RunOutcome> BlockingRunLifecycle::complete(BlockingRunLifecycle lifecycle,
                                                            RunOutcome outcome,
                                                            async::JoinHandle<void> collector) {
  const auto& run_id = lifecycle.cleanup_.run_id;
  const bool cancelled = co_await lifecycle.cleanup_.was_cancelled();
  co_await lifecycle.cleanup_.clear_cancel_token();
  co_await collector.join_result();  // whatever became of it, what it recorded stands
  if (lifecycle.persistence_) co_await lifecycle.persistence_->clear_loop_checkpoint(run_id);
  if (outcome.result) {
    if (lifecycle.persistence_) {
      lifecycle.persistence_->record_result(*outcome.result);
      co_await lifecycle.persistence_->auto_save_if_enabled();
    }
    if (cancelled) co_await lifecycle.run_store_->mark_cancelled(run_id);
  } else if (cancelled) {
    co_await lifecycle.run_store_->mark_cancelled(run_id);
  } else {
    co_await lifecycle.run_store_->mark_failed(run_id, outermost_message(outcome.error));
  }
  co_await lifecycle.cleanup_.finish();
  co_return outcome;
}

async::Awaitable<void> StreamRunWorkerState::complete(RunOutcome outcome) const {
  const bool cancelled = token_.is_cancelled();
  if (outcome.result) {
    if (persistence_) {
      // Both slots taken in their order, the current run's held across the write.
      auto current = co_await current_run_->mu.lock();
      bool owns_token = false;
      {
        auto slot = co_await run_cancel_token_->mu.lock();
        owns_token = run_cancel_token_->token && *run_cancel_token_->token == token_;
      }
      if (owns_token && current_run_->run_id == run_id_) {
        persistence_->record_result(*outcome.result);
        result_recorded_->store(true, std::memory_order_release);
      }
    }
    if (cancelled) co_await run_store_->mark_cancelled(run_id_);
  } else if (cancelled) {
    co_await run_store_->mark_cancelled(run_id_);
  } else {
    co_await run_store_->mark_failed(run_id_, outermost_message(outcome.error));
  }
}

StreamRunLifecycle StreamRunLifecycle::from_session(
    const AgentSession& session, std::string run_id,
    std::optional<persistence::SessionPersistenceContext> persistence) {
  StreamRunLifecycle out;
  out.persistence_ = std::move(persistence);
  out.cleanup_ = RunCleanupState::from_session(session, std::move(run_id));
  out.run_store_ = session.run_store;
  return out;
}

async::Awaitable<void> StreamRunLifecycle::set_cancel_token(async::CancellationToken token) {
  token_ = token;
  co_await cleanup_.set_cancel_token(std::move(token));
}

StreamRunWorkerState StreamRunLifecycle::worker_state() const {
  StreamRunWorkerState state;
  state.persistence_ = persistence_;
  state.run_id_ = cleanup_.run_id;
  state.run_store_ = run_store_;
  state.result_recorded_ = result_recorded_;
  state.run_cancel_token_ = cleanup_.run_token;
  state.current_run_ = cleanup_.current_run;
  state.token_ = token_;
  return state;
}

namespace {
// An aborted wrapper must leave the worker and the forwarder running.
struct DetachedOnDrop {
  async::JoinHandle<void> task;
  DetachedOnDrop(async::JoinHandle<void> t) : task(std::move(t)) {}  // NOLINT: converting on purpose
  DetachedOnDrop(DetachedOnDrop&&) noexcept = default;
  ~DetachedOnDrop() { task.detach(); }
};
}  // namespace

async::JoinHandle<void> StreamRunLifecycle::wrap(StreamRunLifecycle lifecycle, async::JoinHandle<void> worker,
                                                 async::JoinHandle<void> forwarder) {
  return async::spawn([](std::optional<persistence::SessionPersistenceContext> persistence,
                         RunCleanupState cleanup, std::shared_ptr<std::atomic<bool>> recorded,
                         DetachedOnDrop worker, DetachedOnDrop forwarder) -> async::Awaitable<void> {
    co_await worker.task.join_result();
    co_await forwarder.task.join_result();
    if (persistence && recorded->load(std::memory_order_acquire))
      co_await persistence->auto_save_if_enabled();
    if (persistence) co_await persistence->clear_loop_checkpoint(cleanup.run_id);
    co_await cleanup.clear_cancel_token();
    co_await cleanup.finish();
  }(std::move(lifecycle.persistence_), std::move(lifecycle.cleanup_), std::move(lifecycle.result_recorded_),
                                                                          std::move(worker),
                                                                          std::move(forwarder)));
}

}  // namespace nyx::agent_api
