#pragma once

#include <atomic>
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "async/task.hpp"
#include "core/agent/agent_result.hpp"
#include "core/agent_api/runtime_events.hpp"
#include "core/persistence/session_persistence.hpp"

namespace nyx::agent_api {

struct AgentSession;

// What the loop of one run gave: its result, or the failure it threw.
struct RunOutcome {
  std::optional<agent::AgentResult> result;
  std::exception_ptr error;

  // The result, or the failure rethrown as it was.
  agent::AgentResult take() &&;
  // The result, or the failure as the host sees it: CodeError Internal with
  // the failure's whole chain.
  agent::AgentResult take_for_host() &&;
};

// The text a failed run is marked with: the failure's outermost message,
// without its causes.
std::string outermost_message(const std::exception_ptr& error);

// What completing a run works on: the session's persistence (absent for a
// caller's own history), the run's hold on the session, its record.
struct RunCompletionParts {
  std::optional<persistence::SessionPersistenceContext> persistence;
  RunCleanupState cleanup;
  std::shared_ptr<runs::InMemoryRunStore> run_store;

  static RunCompletionParts from_session(const AgentSession& session, std::string run_id,
                                         std::optional<persistence::SessionPersistenceContext> persistence);
};

// Closes a blocking run once its loop has returned: the run token leaves
// the session, every event is recorded, the checkpoint goes, a success is
// written back (and auto-saved), the run gets its final status and the
// session's per-run state is tidied. The outcome itself passes unchanged.
class BlockingRunLifecycle {
 public:
  static BlockingRunLifecycle from_session(const AgentSession& session, std::string run_id,
                                           std::optional<persistence::SessionPersistenceContext> persistence);

  async::Awaitable<void> set_cancel_token(async::CancellationToken token) const {
    return parts_.cleanup.set_cancel_token(std::move(token));
  }
  const std::string& run_id() const { return parts_.cleanup.run_id; }

  // Every sender of the run's events must be gone, or the collector never ends.
  static async::Awaitable<RunOutcome> complete(BlockingRunLifecycle lifecycle, RunOutcome outcome,
                                               async::JoinHandle<void> collector);

 private:
  RunCompletionParts parts_;
};

// The worker's share of a streamed run's completion: it writes a successful
// result into the session and marks the run; the rest waits for the wrapper.
class StreamRunWorkerState {
 public:
  // Writes the session only while the run still owns it (current run and run
  // token its own): a worker left behind by an aborted run must not write
  // over the run admitted after it. Its own run record is marked either way.
  async::Awaitable<void> complete(RunOutcome outcome) const;

 private:
  friend class StreamRunLifecycle;
  std::optional<persistence::SessionPersistenceContext> persistence_;
  std::string run_id_;
  std::shared_ptr<runs::InMemoryRunStore> run_store_;
  std::shared_ptr<std::atomic<bool>> result_recorded_;
  std::shared_ptr<RunTokenSlot> run_cancel_token_;
  std::shared_ptr<CurrentRunSlot> current_run_;
  async::CancellationToken token_;
};

// A streamed run's completion: the worker records, then a wrapper task,
// once the worker and the forwarder have ended, saves, deletes the
// checkpoint and tidies the session.
class StreamRunLifecycle {
 public:
  static StreamRunLifecycle from_session(const AgentSession& session, std::string run_id,
                                         std::optional<persistence::SessionPersistenceContext> persistence);

  async::Awaitable<void> set_cancel_token(async::CancellationToken token);
  StreamRunWorkerState worker_state() const;
  const std::string& run_id() const { return parts_.cleanup.run_id; }

  // The wrapper's handle. Aborting it leaves the worker and the forwarder
  // running, and the session untidied.
  static async::JoinHandle<void> wrap(StreamRunLifecycle lifecycle, async::JoinHandle<void> worker,
                                      async::JoinHandle<void> forwarder);

 private:
  RunCompletionParts parts_;
  std::shared_ptr<std::atomic<bool>> result_recorded_ = std::make_shared<std::atomic<bool>>(false);
  async::CancellationToken token_;
};

}  // namespace nyx::agent_api
