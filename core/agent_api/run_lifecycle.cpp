/*
 * Finishes a run after its loop has returned or thrown: stores the result, sets the final status,
 * removes the checkpoint and tidies the session. A blocking run does this in one sequence, once
 * its event collector has ended. A streamed run splits it: the worker writes the result and marks
 * the run, then a wrapper task waits for worker and forwarder before it saves and cleans up. The
 * two halves share an atomic flag that tells the wrapper whether there is a new result to save. In
 * both paths the cancelled state is read before the token is cleared.
 */
#include "core/agent_api/run_lifecycle.hpp"

#include <utility>

#include "base/error.hpp"
#include "core/agent_api/agent_session.hpp"
#include "core/error/code_error.hpp"
#include "core/runs/in_memory_run_store.hpp"

namespace nyx::agent_api {

// One of the two members must be set: without an error the result is dereferenced unchecked. The
// rvalue qualifier makes callers give up the outcome, since the result is moved out.
agent::AgentResult RunOutcome::take() && {
  if (error) std::rethrow_exception(error);
  return std::move(*result);
}

agent::AgentResult RunOutcome::take_for_host() && {
  if (result) return std::move(*result);
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    throw error::CodeError::internal(e);
  }
}

std::string outermost_message(const std::exception_ptr& error) {
  try {
    // Rethrowing is how the type behind an exception_ptr is recovered. Handlers are tried from the
    // top, so the types with their own message() must stay above the general std::exception.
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

namespace {
// The final mark of a run; a success keeps the status its events gave it.
async::Awaitable<void> mark_run_end(std::shared_ptr<runs::InMemoryRunStore> store, std::string run_id,
                                    bool cancelled, std::optional<std::string> failure) {
  // Cancellation wins over failure: a loop that throws because it was cancelled is marked
  // cancelled, and its error text is not stored.
  if (cancelled) {
    co_await store->mark_cancelled(std::move(run_id));
  } else if (failure) {
    co_await store->mark_failed(std::move(run_id), std::move(*failure));
  }
}

std::optional<std::string> failure_of(const RunOutcome& outcome) {
  // An outcome without a result must carry an error, because outermost_message rethrows it.
  if (outcome.result) return std::nullopt;
  return outermost_message(outcome.error);
}
}  // namespace

RunCompletionParts RunCompletionParts::from_session(
    const AgentSession& session, std::string run_id,
    std::optional<persistence::SessionPersistenceContext> persistence) {
  return {std::move(persistence), RunCleanupState::from_session(session, std::move(run_id)),
          session.run_store};
}

BlockingRunLifecycle BlockingRunLifecycle::from_session(
    const AgentSession& session, std::string run_id,
    std::optional<persistence::SessionPersistenceContext> persistence) {
  BlockingRunLifecycle out;
  out.parts_ = RunCompletionParts::from_session(session, std::move(run_id), std::move(persistence));
  return out;
}

async::Awaitable<RunOutcome> BlockingRunLifecycle::complete(BlockingRunLifecycle lifecycle,
                                                            RunOutcome outcome,
                                                            async::JoinHandle<void> collector) {
  auto& parts = lifecycle.parts_;
  const auto& run_id = parts.cleanup.run_id;
  // Read first, because the next call clears the run token while the final mark further down still
  // needs the answer.
  const bool cancelled = co_await parts.cleanup.was_cancelled();
  co_await parts.cleanup.clear_cancel_token();
  co_await collector.join_result();  // whatever became of it, what it recorded stands
  // Removed for failed and cancelled runs as well; only the write-back and auto-save below depend
  // on success.
  if (parts.persistence) co_await parts.persistence->clear_loop_checkpoint(run_id);
  if (outcome.result && parts.persistence) {
    parts.persistence->record_result(*outcome.result);
    co_await parts.persistence->auto_save_if_enabled();
  }
  // Marked after the collector has ended, so that an event recorded late cannot change the final
  // status.
  co_await mark_run_end(parts.run_store, run_id, cancelled, failure_of(outcome));
  co_await parts.cleanup.finish();
  co_return outcome;
}

async::Awaitable<void> StreamRunWorkerState::complete(RunOutcome outcome) const {
  // Asks the run's own token, not the session's slot, which may already hold the token of a later
  // run.
  const bool cancelled = token_.is_cancelled();
  if (outcome.result) {
    // Without persistence nothing is written and the shared flag stays false, so the wrapper does
    // not save either.
    if (persistence_) {
      // Both slots taken in their order, the current run's held across the write.
      auto current = co_await current_run_->mu.lock();
      bool owns_token = false;
      {
        auto slot = co_await run_cancel_token_->mu.lock();
        // Say run A's wrapper was aborted and run B was admitted: the slot now holds B's token, so
        // A's late result is dropped here and only A's record is marked below.
        owns_token = run_cancel_token_->token && *run_cancel_token_->token == token_;
      }
      if (owns_token && current_run_->run_id == run_id_) {
        persistence_->record_result(*outcome.result);
        // Set after the write; the release store pairs with the wrapper's acquire load, so a
        // wrapper that reads true also sees the recorded result.
        result_recorded_->store(true, std::memory_order_release);
      }
    }
  }
  co_await mark_run_end(run_store_, run_id_, cancelled, failure_of(outcome));
}

StreamRunLifecycle StreamRunLifecycle::from_session(
    const AgentSession& session, std::string run_id,
    std::optional<persistence::SessionPersistenceContext> persistence) {
  StreamRunLifecycle out;
  out.parts_ = RunCompletionParts::from_session(session, std::move(run_id), std::move(persistence));
  return out;
}

// Must run before worker_state, which copies token_; a worker state taken earlier would compare a
// token that is not this run's and would not record its result.
async::Awaitable<void> StreamRunLifecycle::set_cancel_token(async::CancellationToken token) {
  token_ = token;
  co_await parts_.cleanup.set_cancel_token(std::move(token));
}

StreamRunWorkerState StreamRunLifecycle::worker_state() const {
  StreamRunWorkerState state;
  state.persistence_ = parts_.persistence;
  state.run_id_ = parts_.cleanup.run_id;
  state.run_store_ = parts_.run_store;
  // The flag is shared, not copied: the worker sets it and the wrapper reads it.
  state.result_recorded_ = result_recorded_;
  state.run_cancel_token_ = parts_.cleanup.run_token;
  state.current_run_ = parts_.cleanup.current_run;
  state.token_ = token_;
  return state;
}

namespace {
// An aborted wrapper must leave the worker and the forwarder running.
struct DetachedOnDrop {
  async::JoinHandle<void> task;
  DetachedOnDrop(async::JoinHandle<void> t) : task(std::move(t)) {}  // NOLINT: converting on purpose
  DetachedOnDrop(DetachedOnDrop&&) noexcept = default;
  // Runs when the wrapper's frame is destroyed, after a normal end as well as after an abort.
  ~DetachedOnDrop() { task.detach(); }
};
}  // namespace

async::JoinHandle<void> StreamRunLifecycle::wrap(StreamRunLifecycle lifecycle, async::JoinHandle<void> worker,
                                                 async::JoinHandle<void> forwarder) {
  // State goes in as parameters, which the coroutine frame owns. Captures would belong to the
  // temporary lambda and be gone by the time the task resumes.
  return async::spawn([](std::optional<persistence::SessionPersistenceContext> persistence,
                         RunCleanupState cleanup, std::shared_ptr<runs::InMemoryRunStore> run_store,
                         std::shared_ptr<std::atomic<bool>> recorded, DetachedOnDrop worker,
                         DetachedOnDrop forwarder) -> async::Awaitable<void> {
    // Worker first: the forwarder sees the end of the events only when the worker has let go of
    // its senders. Joining by result lets the clean-up go on if either task failed.
    co_await worker.task.join_result();
    co_await forwarder.task.join_result();
    // The forwarder records the run's last events after the worker has
    // marked the run; a step event among them reopens a cancelled run, so
    // the cancellation is marked again once everything is recorded.
    if (co_await cleanup.was_cancelled()) co_await run_store->mark_cancelled(cleanup.run_id);
    // False when the worker failed or no longer owned the session, in which case there is nothing
    // new to save.
    if (persistence && recorded->load(std::memory_order_acquire))
      co_await persistence->auto_save_if_enabled();
    if (persistence) co_await persistence->clear_loop_checkpoint(cleanup.run_id);
    co_await cleanup.clear_cancel_token();
    co_await cleanup.finish();
  }(std::move(lifecycle.parts_.persistence), std::move(lifecycle.parts_.cleanup),
                                                   std::move(lifecycle.parts_.run_store),
                                                   std::move(lifecycle.result_recorded_), std::move(worker),
                                                   std::move(forwarder)));
}

}  // namespace nyx::agent_api
