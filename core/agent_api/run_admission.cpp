/*
 * Lets one operation at a time into a session, through an atomic flag held by a movable lease.
 * try_acquire sets the flag or throws, the lease's destructor calls release, and wait_until_idle
 * sleeps on the notification that release sends. For a streamed run, guard_stream_handle gives the
 * lease to a detached watcher, which keeps the gate shut until the task has ended.
 * cancel_and_settle builds on this: it cancels, waits, then aborts the stored task and waits
 * again.
 */
#include "core/agent_api/run_admission.hpp"

#include <utility>

#include <fmt/format.h>

#include "async/oneshot.hpp"
#include "async/select.hpp"

#include "base/log.hpp"
#include "core/agent_api/agent_session.hpp"
#include "core/agent_api/session_facade.hpp"
#include "core/error/code_error.hpp"

namespace nyx::agent_api {

RunAdmissionLease RunAdmission::try_acquire(const std::shared_ptr<RunAdmission>& admission,
                                            const std::string& session_id) {
  bool expected = false;
  // Test and set are one step, so two callers arriving together cannot both find the gate idle.
  // The loser throws before a lease exists and therefore releases nothing.
  if (!admission->busy_.compare_exchange_strong(expected, true, std::memory_order_seq_cst)) {
    throw error::CodeError::session_busy(session_id);
  }
  return RunAdmissionLease(admission);
}

void RunAdmission::release() {
  // Cleared before the wake-up: a waiter rechecks the flag when it wakes and would go back to
  // sleep if it still read true.
  busy_.store(false, std::memory_order_release);
  idle_.notify_waiters();
}

async::Awaitable<bool> RunAdmission::wait_until_idle(async::Clock::Duration timeout,
                                                     std::shared_ptr<async::Clock> clock) {
  const auto deadline = clock->deadline_after(timeout);
  const bool unbounded = deadline == async::Clock::TimePoint::max();
  for (;;) {
    // Registered before the check, so a release between the two still wakes us.
    auto released = idle_.notified();
    if (!is_busy()) co_return true;
    if (unbounded) {
      co_await released.wait();
      continue;
    }
    // The flag was checked first, so a zero time-out on a busy gate ends here without sleeping.
    if (clock->now() >= deadline) co_return false;
    auto woke = co_await async::select_biased(released.wait(), clock->sleep_until(deadline));
    // Index 1 is the timer; a release that coincides with it still counts, because the next pass
    // finds the gate idle. A wake by release also loops, since another caller may have taken the
    // gate in between.
    if (woke.index() == 1 && is_busy()) co_return false;
  }
}

bool RunAdmission::abort_stream_worker() {
  std::optional<async::AbortHandle> worker;
  {
    // The handle is copied out so that stream_mu_ is not held while the abort is requested.
    std::lock_guard lock(stream_mu_);
    worker = stream_worker_;
  }
  if (!worker) return false;
  worker->request_abort();
  return true;
}

void RunAdmission::clear_stream_worker() {
  std::lock_guard lock(stream_mu_);
  stream_worker_.reset();
}

void RunAdmission::set_stream_worker(async::AbortHandle worker) {
  std::lock_guard lock(stream_mu_);
  stream_worker_ = std::move(worker);
}

RunAdmissionLease admit(const AgentSession& session) {
  if (session.is_closed()) throw error::CodeError::session_closed(session.session_id);
  return RunAdmission::try_acquire(session.run_admission, session.session_id);
}

async::JoinHandle<void> guard_stream_handle(std::shared_ptr<RunAdmission> admission,
                                            async::JoinHandle<void> worker, RunAdmissionLease lease) {
  // Stored before the watcher starts; otherwise a task that ends at once could be cleared first
  // and its finished handle would stay in the slot.
  admission->set_stream_worker(worker.abort_handle());
  auto [done_tx, done_rx] = async::oneshot::channel<std::monostate>();
  async::spawn_detached([](std::shared_ptr<RunAdmission> gate, async::JoinHandle<void> guarded,
                           RunAdmissionLease held,
                           async::oneshot::Sender<std::monostate> done) -> async::Awaitable<void> {
    co_await guarded.finished();  // whatever its outcome
    // Emptied while the lease is still held. After the release a new run may have stored its own
    // handle, which this call would then erase.
    gate->clear_stream_worker();
    { RunAdmissionLease released = std::move(held); }
    done.send(std::monostate{});
  }(admission, std::move(worker), std::move(lease), std::move(done_tx)));
  return async::spawn([](async::oneshot::Receiver<std::monostate> done) -> async::Awaitable<void> {
    co_await done.recv();
  }(std::move(done_rx)));
}

void warn_deferred_init(const AgentSession& session) {
  if (!session.init_warning) return;
  NYX_LOG(Warn, "nyx_code_core::agent_api::conversation_runtime",
          fmt::format("Session init warning: {}", *session.init_warning), {"session_id", session.session_id});
}

async::Awaitable<bool> cancel_and_settle(std::shared_ptr<AgentSession> session,
                                         async::Clock::Duration settle_timeout,
                                         async::Clock::Duration abort_timeout) {
  co_await cancel(session);
  const auto& clock = session->agent_config.clock;
  if (co_await session->run_admission->wait_until_idle(settle_timeout, clock)) co_return true;
  // With no stored task there is nothing left to force, so the session is reported as still busy.
  if (!session->run_admission->abort_stream_worker()) co_return false;
  co_return co_await session->run_admission->wait_until_idle(abort_timeout, clock);
}

}  // namespace nyx::agent_api
