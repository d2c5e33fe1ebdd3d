#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <variant>

#include "async/cancellation_token.hpp"
#include "base/json/value.hpp"
#include "core/tools/program/script_vm_state.hpp"

namespace nyx::tools::program {

// How a script run failed. `limit_reached`: the run token or the deadline
// stopped it, whatever the error's text says.
struct ScriptFailure {
  std::string message;
  bool limit_reached = false;
};

// The JSON value run resolved to, or the failure.
using ScriptOutcome = std::variant<json::Value, ScriptFailure>;

// The body of the script thread, blocking until the run ends: one engine,
// the prelude with `inputs`, the wrapped source, then the wait for run's
// result. While it waits, the thread sleeps on its own mailbox, which
// nested calls' completions, the run token and the deadline wake; once the
// token or the deadline fires, the wait ends, the pending calls' promises
// are dropped and the engine is stopped, so a nested call that ignores
// cancellation cannot hold the run. The deadline counts from the engine's
// creation.
ScriptOutcome run_embedded_script(std::string wrapped_source, json::Value inputs,
                                  std::shared_ptr<ScriptVmState> state, async::CancellationToken run_token,
                                  std::uint64_t timeout_ms);

}  // namespace nyx::tools::program
