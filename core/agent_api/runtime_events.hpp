#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "async/broadcast.hpp"
#include "async/mpsc.hpp"
#include "async/task.hpp"
#include "core/agent_api/active_tools.hpp"
#include "core/agent_api/run_slots.hpp"
#include "core/events/agent_event.hpp"
#include "core/tools/agent_event_barrier.hpp"

namespace nyx::runs {
class InMemoryRunStore;
}
namespace nyx::persistence {
class SharedPersistenceState;
}
namespace nyx::subagent_task_tracker {
class InMemorySubagentTaskTracker;
}
namespace nyx::hooks {
class HookExecutor;
}
namespace nyx::security {
class SecurityProvider;
}

namespace nyx::agent_api {

struct AgentSession;

// Capacity of a run's broadcast; the loop's own channel carries backpressure.
inline constexpr std::size_t kRunBroadcastCapacity = 2048;

// What the tools of a run send on, and what its capture task takes in.
struct RunAgentEventSender {
  async::broadcast::Sender<events::AgentEvent> events;
  tools::AgentEventBarrier barrier;
};
struct RunAgentEventReceiver {
  async::broadcast::Receiver<events::AgentEvent> events;
  tools::AgentEventBarrierReceiver barriers;
};
std::pair<RunAgentEventSender, RunAgentEventReceiver> run_agent_event_channel(std::size_t capacity);

// What the capture task of one run records into: the run store, the hook
// executor and the session's bookkeeping (delegated tasks, tools in
// progress, usage, task list).
struct RuntimeEventSink {
  std::string run_id;
  std::string session_id;
  std::shared_ptr<runs::InMemoryRunStore> run_store;
  std::shared_ptr<persistence::SharedPersistenceState> persistence_state;
  std::shared_ptr<ActiveTools> active_tools;
  std::shared_ptr<subagent_task_tracker::InMemorySubagentTaskTracker> subagent_tracker;
  std::shared_ptr<hooks::HookExecutor> hooks;
  std::shared_ptr<security::SecurityProvider> security_provider;

  static RuntimeEventSink from_session(const AgentSession& session, std::string run_id);

  // Records the loop's events and the delegation events of the broadcast
  // until the loop's channel closes, then what the sanitiser still holds.
  static async::JoinHandle<void> spawn_collector(RuntimeEventSink sink,
                                                 async::mpsc::Receiver<events::AgentEvent> loop_events,
                                                 std::optional<RunAgentEventReceiver> run_events);
  // The same, handing each recorded event on to the host; stops at once
  // (closing the loop's channel) when the host's receiver is gone. Spawned
  // on `ex`; on the run's own strand it takes turns with the loop that
  // feeds it instead of waking another worker for every burst.
  static async::JoinHandle<void> spawn_forwarder(const async::Executor& ex, RuntimeEventSink sink,
                                                 async::mpsc::Receiver<events::AgentEvent> loop_events,
                                                 async::mpsc::Sender<events::AgentEvent> host,
                                                 std::optional<RunAgentEventReceiver> run_events);

  // Record, hook, bookkeeping of released events, in order: what the capture
  // does with every event it hands on. The events stay the caller's until it
  // returns, moved from.
  async::Awaitable<void> observe_sanitized(std::span<events::AgentEvent> events) const;
  // The same for events the caller keeps as they are (to hand them on
  // afterwards): whatever is kept of them is a copy.
  async::Awaitable<void> observe_sanitized_copies(std::span<const events::AgentEvent> events) const;
  async::Awaitable<void> apply(const events::AgentEvent& event) const;

 private:
  // Both of the above: Event is events::AgentEvent (moved from when kept)
  // or const (copied).
  template <class Event>
  async::Awaitable<void> observe(std::span<Event> events) const;
};

// A run's hold on the session's run-token slot, and the tidying at its end.
struct RunCleanupState {
  std::string run_id;
  std::shared_ptr<ActiveTools> active_tools;
  std::shared_ptr<CurrentRunSlot> current_run;
  std::shared_ptr<RunTokenSlot> run_token;

  static RunCleanupState from_session(const AgentSession& session, std::string run_id);

  async::Awaitable<void> set_cancel_token(async::CancellationToken token) const;
  async::Awaitable<bool> was_cancelled() const;
  async::Awaitable<void> clear_cancel_token() const;
  // Empties the tools in progress, and the current-run slot while it still
  // names this run.
  async::Awaitable<void> finish() const;
};

}  // namespace nyx::agent_api
