#pragma once

#include <memory>
#include <optional>
#include <string>

#include "async/task.hpp"
#include "core/agent_api/run_slots.hpp"

namespace nyx::runs {
class InMemoryRunStore;
}
namespace nyx::hooks {
class HookExecutor;
}
namespace nyx::host_env {
struct HostEnv;
}

namespace nyx::agent_api {

struct AgentSession;

// One run of a session, as its holder can cancel it later.
struct RunHandle {
  std::string run_id;
  std::string session_id;
  std::shared_ptr<runs::InMemoryRunStore> run_store;
  std::shared_ptr<RunTokenSlot> run_cancel_token;
  std::shared_ptr<CurrentRunSlot> current_run_id;
  std::shared_ptr<hooks::HookExecutor> hook_executor;

  // True when this run was still current and had a token to cancel.
  async::Awaitable<bool> cancel() const;
};

// A session's run bookkeeping seen from outside; made per call from the
// session's shared slots and dropped after it.
struct RunControlState {
  std::string session_id;
  std::shared_ptr<runs::InMemoryRunStore> run_store;
  std::shared_ptr<RunTokenSlot> run_cancel_token;
  std::shared_ptr<CurrentRunSlot> current_run_id;
  std::shared_ptr<const host_env::HostEnv> host_env;
  std::shared_ptr<hooks::HookExecutor> hook_executor;  // the host's; the session's engine is not told

  static RunControlState from_session(const AgentSession& session);

  // Registers "run-{id}" in the run store and makes it the current run. An
  // id the store already keeps (a host generator that repeats, a restored
  // run) is drawn again.
  async::Awaitable<RunHandle> start_run(std::string prompt) const;
  async::Awaitable<std::optional<RunHandle>> current_run() const;
  // Cancels the run token in flight and marks the current run cancelled.
  async::Awaitable<bool> cancel() const;
  async::Awaitable<bool> cancel_run(std::string run_id) const;

 private:
  RunHandle handle(std::string run_id) const;
};

}  // namespace nyx::agent_api
