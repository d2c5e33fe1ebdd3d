#pragma once

#include <atomic>
#include <exception>
#include <functional>
#include <optional>
#include <thread>

#include "async/cancellation_token.hpp"
#include "async/notify.hpp"
#include "async/task.hpp"
#include "core/tools/program/script_thread.hpp"

namespace nyx::tools::program {

// One run's script thread: a thread of its own, not one of the runtime's
// bounded blocking pool. The script waits there for the whole run while
// its nested calls need that pool, so runs holding pool threads would
// starve their own calls and every other blocking job of the process.
class ScriptThreadHandle {
 public:
  // Starts `body` at once; throws std::system_error when no thread starts.
  ScriptThreadHandle(async::CancellationToken run_token, std::function<ScriptOutcome()> body);
  // Cancels the run token, which ends the script at its next check or wait,
  // then joins: nothing of the run outlives its owner, at process exit
  // included.
  ~ScriptThreadHandle();
  ScriptThreadHandle(const ScriptThreadHandle&) = delete;
  ScriptThreadHandle& operator=(const ScriptThreadHandle&) = delete;

  // Completes once the body has returned (at once if it has); may be awaited
  // again after a wait that was cancelled.
  async::Awaitable<void> finished();

  // The body's outcome, after finished(); rethrows what the body threw.
  ScriptOutcome take();

 private:
  void body_ended();

  async::CancellationToken run_token_;
  std::function<ScriptOutcome()> body_;
  std::optional<ScriptOutcome> outcome_;
  std::exception_ptr error_;
  std::atomic<bool> done_{false};
  async::Notify ended_;
  std::thread thread_;  // last: started once the members it uses exist
};

}  // namespace nyx::tools::program
