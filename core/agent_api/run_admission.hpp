#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "async/clock.hpp"
#include "async/notify.hpp"
#include "async/task.hpp"

namespace nyx::agent_api {

struct AgentSession;
class RunAdmissionLease;

// The one-operation-at-a-time gate of a session. Nothing queues: a refused
// caller learns at once and decides itself whether to try again.
class RunAdmission {
 public:
  RunAdmission() = default;
  RunAdmission(const RunAdmission&) = delete;
  RunAdmission& operator=(const RunAdmission&) = delete;

  // A lease, or CodeError SessionBusy "Session '{}' already has an active
  // operation". No closed check: an idle closed session can still be saved.
  static RunAdmissionLease try_acquire(const std::shared_ptr<RunAdmission>& admission,
                                       const std::string& session_id);

  bool is_busy() const { return busy_.load(std::memory_order_acquire); }
  // True at once when idle (also with a zero time-out); else true once a
  // lease is released in time, false when `timeout` passes first. A time-out
  // beyond the clock's range waits without a deadline.
  async::Awaitable<bool> wait_until_idle(async::Clock::Duration timeout,
                                         std::shared_ptr<async::Clock> clock = async::Clock::real());

  // Asks the guarded task of the streamed run to abort; false when there is
  // none. The slot empties only once that task has really ended.
  bool abort_stream_worker();
  void clear_stream_worker();
  void set_stream_worker(async::AbortHandle worker);

 private:
  friend class RunAdmissionLease;
  void release();

  std::atomic<bool> busy_{false};
  async::Notify idle_;
  std::mutex stream_mu_;
  std::optional<async::AbortHandle> stream_worker_;
};

// Proof of admission; dropping it opens the gate and wakes every waiter.
class RunAdmissionLease {
 public:
  explicit RunAdmissionLease(std::shared_ptr<RunAdmission> admission) : admission_(std::move(admission)) {}
  RunAdmissionLease(RunAdmissionLease&& other) noexcept = default;
  RunAdmissionLease& operator=(RunAdmissionLease&&) = delete;
  RunAdmissionLease(const RunAdmissionLease&) = delete;
  ~RunAdmissionLease() {
    if (admission_) admission_->release();
  }

 private:
  std::shared_ptr<RunAdmission> admission_;
};

// The session's lease, or CodeError SessionClosed (checked first, so a closed
// busy session is refused as closed) or SessionBusy.
RunAdmissionLease admit(const AgentSession& session);

// Keeps the session busy until `worker` has ended (finished, failed or
// aborted), with its abort handle in the gate meanwhile. The returned handle
// completes after that and the lease's release; aborting or dropping it
// touches neither the worker nor the watcher.
async::JoinHandle<void> guard_stream_handle(std::shared_ptr<RunAdmission> admission,
                                            async::JoinHandle<void> worker, RunAdmissionLease lease);

// Logs the session's deferred initialisation warning, when it has one.
void warn_deferred_init(const AgentSession& session);

// Cancels the run in flight and waits for the session to settle; a streamed
// run that does not settle in time has its wrapper task aborted. True when
// the session is idle at the end.
async::Awaitable<bool> cancel_and_settle(std::shared_ptr<AgentSession> session,
                                         async::Clock::Duration settle_timeout,
                                         async::Clock::Duration abort_timeout);

}  // namespace nyx::agent_api
