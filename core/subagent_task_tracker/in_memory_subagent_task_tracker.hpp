#pragma once

#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "async/cancellation_token.hpp"
#include "async/rwlock.hpp"
#include "async/task.hpp"
#include "core/events/agent_event.hpp"
#include "core/records/subagent_task_snapshot.hpp"
#include "core/records/tool_source_anchor.hpp"

namespace nyx::subagent_task_tracker {

// The delegated tasks of one session, in memory: a snapshot per task, fed by
// the subagent start, progress and end events, and the cancellation token of
// each task that can still be stopped. Shared by handle and used from many
// tasks at once; no operation fails.
//
// With a limit, at most that many terminal tasks are kept: the one that
// became terminal longest ago is dropped first. Running tasks are never
// dropped; finished tasks restored by replace_snapshots count like any other.
//
// Three async locks guard the tasks, the tokens and the terminal queue; an
// operation holds one at a time, except eviction and replace_snapshots,
// which take them in the order queue, tasks, tokens.
class InMemorySubagentTaskTracker {
 public:
  // Without a limit: finished tasks are never dropped.
  InMemorySubagentTaskTracker() = default;
  explicit InMemorySubagentTaskTracker(std::size_t max_terminal_tasks)
      : max_terminal_tasks_(max_terminal_tasks) {}
  InMemorySubagentTaskTracker(const InMemorySubagentTaskTracker&) = delete;
  InMemorySubagentTaskTracker& operator=(const InMemorySubagentTaskTracker&) = delete;

  std::optional<std::size_t> max_terminal_tasks() const { return max_terminal_tasks_; }

  // Applies a subagent start, progress or end event; any other kind returns
  // at once without taking a lock. A progress or end event for an unknown
  // task first creates a running placeholder.
  async::Awaitable<void> record_event(const events::AgentEvent& event);
  // Replaces (without cancelling) a token stored under the id before.
  async::Awaitable<void> register_canceller(std::string task_id, async::CancellationToken token);
  // Forgets the token without cancelling it.
  async::Awaitable<void> clear_canceller(std::string task_id);
  // Replaces the task's anchors; an unknown id changes nothing.
  async::Awaitable<void> record_source_anchors(std::string task_id,
                                               std::vector<orchestration::ToolSourceAnchor> anchors);
  // Fires the task's token and marks a running task Cancelled (the end event
  // fills the end fields later). False, changing nothing, when no token is
  // registered for the id.
  async::Awaitable<bool> cancel(std::string task_id);

  async::Awaitable<std::optional<SubagentTaskSnapshot>> get(std::string task_id);
  // Every task, by started_ms (ties in no particular order).
  async::Awaitable<std::vector<SubagentTaskSnapshot>> list();
  // The tasks whose parent_session_id equals `parent_session_id` byte for byte.
  async::Awaitable<std::vector<SubagentTaskSnapshot>> list_for_parent(std::string parent_session_id);
  // Puts the given tasks in place of all others (the later of two with one
  // id wins) and drops every token without cancelling it. The finished ones
  // are queued by their end time, the oldest dropped beyond the limit.
  async::Awaitable<void> replace_snapshots(std::vector<SubagentTaskSnapshot> snapshots);

 private:
  async::Awaitable<void> record_start(events::SubagentStart start);
  async::Awaitable<void> record_progress(events::SubagentProgress progress);
  async::Awaitable<void> record_end(events::SubagentEnd end);
  async::Awaitable<void> mark_terminal_and_evict(std::string task_id);

  const std::optional<std::size_t> max_terminal_tasks_;

  async::RwLock terminal_order_lock_;
  std::deque<std::string> terminal_order_;
  std::unordered_set<std::string> queued_terminal_;

  async::RwLock tasks_lock_;
  std::unordered_map<std::string, SubagentTaskSnapshot> tasks_;

  async::RwLock cancellers_lock_;
  std::unordered_map<std::string, async::CancellationToken> cancellers_;
};

}  // namespace nyx::subagent_task_tracker
