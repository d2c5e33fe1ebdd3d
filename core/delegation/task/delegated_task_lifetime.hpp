#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "async/broadcast.hpp"
#include "async/cancellation_token.hpp"
#include "async/task.hpp"
#include "core/events/agent_event.hpp"
#include "core/events/agent_event_sender.hpp"
#include "core/records/tool_source_anchor.hpp"

namespace nyx::security {
class SecurityProvider;
}
namespace nyx::subagent_task_tracker {
class InMemorySubagentTaskTracker;
}
namespace nyx::tools {
struct ToolContext;
}

namespace nyx::tools::task {

// One delegated task from its start to its end, in the tracker and on the
// parent's event stream: it announces the task, lets the tracker cancel it,
// bridges the child's events to the parent and ends the task exactly once,
// whichever way the run that holds it is left. Once announced, a task whose
// holder goes away without an end (an abort, an exception) still ends, as a
// failure. Used by one task at a time; held by handle so a background task
// and the child run it starts share it.
class DelegatedTaskLifetime {
 public:
  using Anchors = std::vector<orchestration::ToolSourceAnchor>;

  // `provider` sanitises the start, and an end that a run failing before its
  // child builds here.
  DelegatedTaskLifetime(std::shared_ptr<subagent_task_tracker::InMemorySubagentTaskTracker> tracker,
                        std::optional<async::broadcast::Sender<events::AgentEvent>> event_sender,
                        std::shared_ptr<security::SecurityProvider> provider, std::string task_id,
                        std::string agent);
  DelegatedTaskLifetime(const DelegatedTaskLifetime&) = delete;
  DelegatedTaskLifetime& operator=(const DelegatedTaskLifetime&) = delete;
  ~DelegatedTaskLifetime();

  const std::string& task_id() const { return task_id_; }
  // "task-run-{task_id}".
  const std::string& session_id() const { return session_id_; }
  bool announced() const { return announced_; }

  // The sanitised "subagent_start", sent on the stream (from now on the task
  // must end); the tracker learns of it in record_start.
  void send_start(const std::string& parent_session_id, const std::string& description,
                  std::uint64_t started_ms);
  async::Awaitable<void> record_start();
  // Both: the tracker first, then the stream.
  async::Awaitable<void> announce(std::string parent_session_id, std::string description,
                                  std::uint64_t started_ms);

  // The tracker's cancel reaches `token` from now on, instead of any earlier one.
  async::Awaitable<void> register_canceller(async::CancellationToken token);

  // Forwards the child's events to the parent (sanitised by `provider`, each
  // preceded by its progress) and collects the sources the child's tools
  // consulted, read through `context`. Once.
  events::AgentEventSender open_event_bridge(std::shared_ptr<security::SecurityProvider> provider,
                                             const ToolContext& context, std::size_t capacity);
  // Waits until the bridge has forwarded everything its senders sent (all
  // of them must be gone); its anchors, none when it broke.
  async::Awaitable<Anchors> close_event_bridge();

  // Ends the task with the run's own outcome: records `anchors` (when
  // given), the end and the cleared canceller, then sends the end. Only the
  // first end counts; a failure to record is logged, never thrown.
  async::Awaitable<void> end(std::string output, bool success, std::optional<Anchors> anchors);
  // Ends the task of a run that failed before its child ran: "Task failed
  // before child execution started: {why}", sanitised.
  async::Awaitable<void> end_before_child(std::string why);

 private:
  events::AgentEvent start_event(std::string parent_session_id, std::string description,
                                 std::uint64_t started_ms) const;
  async::Awaitable<void> close(events::AgentEvent end, std::optional<Anchors> anchors);

  std::shared_ptr<subagent_task_tracker::InMemorySubagentTaskTracker> tracker_;
  std::optional<async::broadcast::Sender<events::AgentEvent>> event_sender_;
  std::shared_ptr<security::SecurityProvider> provider_;
  std::string task_id_;
  std::string session_id_;
  std::string agent_;
  std::optional<events::AgentEvent> start_;
  std::optional<events::AgentEvent> pending_end_;  // being recorded
  std::optional<async::JoinHandle<Anchors>> bridge_;
  bool announced_ = false;
  bool ended_ = false;
};

}  // namespace nyx::tools::task
