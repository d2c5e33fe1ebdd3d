/*
 * Runs a body on its own thread and lets a coroutine await its end. The thread stores an outcome
 * or an exception, then raises a flag and notifies; the owner awaits finished() and calls take()
 * once.
 */
#include "core/tools/program/script_thread_handle.hpp"

#include <utility>

namespace nyx::tools::program {

ScriptThreadHandle::ScriptThreadHandle(async::CancellationToken run_token,
                                       std::function<ScriptOutcome()> body)
    : run_token_(std::move(run_token)), body_(std::move(body)), thread_([this] {
        try {
          outcome_.emplace(body_());
        } catch (...) {
          error_ = std::current_exception();
        }
        body_ = nullptr;  // what it captured goes on this thread, before the owner is woken
        body_ended();
      }) {}

ScriptThreadHandle::~ScriptThreadHandle() {
  run_token_.cancel();
  if (thread_.joinable()) thread_.join();
}

void ScriptThreadHandle::body_ended() {
  // Pairs with the acquire load in finished(), making the outcome or error visible to the owner.
  done_.store(true, std::memory_order_release);
  ended_.notify_waiters();
}

async::Awaitable<void> ScriptThreadHandle::finished() {
  for (;;) {
    // Obtained before the flag is read, so an end between the check and the wait is not missed.
    auto changed = ended_.notified();
    if (done_.load(std::memory_order_acquire)) co_return;
    co_await changed.wait();
  }
}

ScriptOutcome ScriptThreadHandle::take() {
  if (error_) std::rethrow_exception(error_);
  return std::move(*outcome_);
}

}  // namespace nyx::tools::program
