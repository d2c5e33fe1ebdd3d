/*
 * Follows one delegated task from its start event to its end event and keeps the tracker and the
 * event stream in step. A caller announces the task, may open a bridge that forwards the child's
 * events, closes that bridge to collect source anchors, and then reports the end. Ends go through
 * close, which lets the first one win. The flags announced_, ended_ and pending_end_ tell the
 * destructor whether an end is still owed, and it then hands that end to a detached coroutine.
 */
#include "core/delegation/task/delegated_task_lifetime.hpp"

#include <utility>

#include <fmt/format.h>

#include "async/mpsc.hpp"
#include "base/log.hpp"
#include "core/delegation/task/result_projection/source_anchors.hpp"
#include "core/delegation/task/result_projection/subagent_progress.hpp"
#include "core/host_env/now_ms.hpp"
#include "core/ordered_parallel/panic_payload.hpp"
#include "core/security/event_sanitizer.hpp"
#include "core/subagent_task_tracker/in_memory_subagent_task_tracker.hpp"
#include "core/tools/tool_context.hpp"

namespace nyx::tools::task {
namespace {

constexpr std::string_view kLifetimeLogTarget = "nyx_code_core::tools::task";
constexpr std::string_view kAbnormalEnd = "Task failed: run ended abnormally";

using subagent_task_tracker::InMemorySubagentTaskTracker;
using subagent_task_tracker::now_ms;
using Anchors = DelegatedTaskLifetime::Anchors;

// Runs until the channel yields nothing more, then hands back the anchors it gathered. Parameters
// are taken by value because the coroutine runs as a task of its own, beyond the call that spawned
// it.
async::Awaitable<Anchors> bridge_child_events(async::mpsc::Receiver<events::AgentEvent> rx,
                                              std::shared_ptr<security::SecurityProvider> provider,
                                              std::optional<async::broadcast::Sender<events::AgentEvent>> to,
                                              std::string task_id, std::string session_id,
                                              ToolContext context) {
  SourceAnchorCollection collection;
  while (auto received = co_await rx.recv()) {
    // Sanitizing comes first, so the anchors, the progress event and the forwarded event all
    // derive from the sanitized copy.
    events::AgentEvent event = provider ? security::sanitize_agent_event(*provider, *received) : *received;
    collect_tool_source_anchors(event, context, collection);
    if (to) {
      // Progress is derived and sent before the event itself, which is moved from on the next
      // line.
      if (auto progress = synthesize_subagent_progress(event, task_id, session_id)) to->send(*progress);
      to->send(std::move(event));
    }
  }
  co_return std::move(collection.anchors);
}

// Records and sends an end. Owns what it uses: it also runs detached, after
// the lifetime that started it is gone.
async::Awaitable<void> record_and_send_end(std::shared_ptr<InMemorySubagentTaskTracker> tracker,
                                           std::optional<async::broadcast::Sender<events::AgentEvent>> to,
                                           std::string task_id, events::AgentEvent end,
                                           std::optional<Anchors> anchors) {
  // The tracker is brought up to date before the end is broadcast, so a listener that reacts to
  // the event and asks the tracker finds the task finished. Anchors go in ahead of the end event.
  if (tracker) {
    if (anchors) co_await tracker->record_source_anchors(task_id, std::move(*anchors));
    co_await tracker->record_event(end);
    co_await tracker->clear_canceller(task_id);
  }
  if (to) to->send(std::move(end));
}

}  // namespace

// session_id_ is built from the member task_id_, because the parameter has been moved from by
// then; this needs task_id_ to be declared before session_id_. Task id 7 gives 'task-run-7'.
DelegatedTaskLifetime::DelegatedTaskLifetime(
    std::shared_ptr<InMemorySubagentTaskTracker> tracker,
    std::optional<async::broadcast::Sender<events::AgentEvent>> sender,
    std::shared_ptr<security::SecurityProvider> provider, std::string task_id, std::string agent)
    : tracker_(std::move(tracker)),
      event_sender_(std::move(sender)),
      provider_(std::move(provider)),
      task_id_(std::move(task_id)),
      session_id_(fmt::format("task-run-{}", task_id_)),
      agent_(std::move(agent)) {}

DelegatedTaskLifetime::~DelegatedTaskLifetime() {
  // A bridge never joined is aborted with its handle: the run it served is gone.
  bridge_.reset();
  // Nothing is owed if the end was recorded, or if the task was neither announced nor given an
  // end. Otherwise a pending end is reused with its real output, and a task that was just
  // announced gets the abnormal one.
  if (ended_ || (!announced_ && !pending_end_)) return;
  // Left without an end, or while the end was being recorded: the tracker
  // must not keep the task running for ever.
  events::AgentEvent end =
      pending_end_ ? std::move(*pending_end_)
                   : events::AgentEvent(events::SubagentEnd{task_id_, session_id_, agent_,
                                                            std::string(kAbnormalEnd), false, now_ms()});
  // An exception leaving a destructor would terminate the process, so a failed spawn is swallowed.
  try {
    // Nobody awaits it: a failure is logged as a detached task's, and a
    // runtime going down is all that stops it.
    async::spawn_detached(
        record_and_send_end(tracker_, event_sender_, task_id_, std::move(end), std::nullopt));
  } catch (...) {
    // No runtime left to record on: the process is going down.
  }
}

events::AgentEvent DelegatedTaskLifetime::start_event(std::string parent_session_id, std::string description,
                                                      std::uint64_t started_ms) const {
  events::AgentEvent start = events::SubagentStart{
      task_id_, session_id_, std::move(parent_session_id), agent_, std::move(description), started_ms};
  if (provider_) start = security::sanitize_agent_event(*provider_, start);
  return start;
}

// Announces without waiting for the tracker, for callers that cannot suspend. The event is kept in
// start_ for record_start, and from here on the destructor owes an end.
void DelegatedTaskLifetime::send_start(const std::string& parent_session_id, const std::string& description,
                                       std::uint64_t started_ms) {
  start_ = start_event(parent_session_id, description, started_ms);
  announced_ = true;
  if (event_sender_) event_sender_->send(*start_);
}

async::Awaitable<void> DelegatedTaskLifetime::record_start() {
  // Does nothing until a start event has been built, so it belongs after send_start.
  if (tracker_ && start_) co_await tracker_->record_event(*start_);
}

// Does the work of send_start and record_start in one, but records first. If recording throws,
// announced_ stays false: no start is sent, and the destructor sends no end for it.
async::Awaitable<void> DelegatedTaskLifetime::announce(std::string parent_session_id, std::string description,
                                                       std::uint64_t started_ms) {
  start_ = start_event(std::move(parent_session_id), std::move(description), started_ms);
  if (tracker_) co_await tracker_->record_event(*start_);
  announced_ = true;
  if (event_sender_) event_sender_->send(*start_);
}

// The counterpart is clear_canceller in record_and_send_end, which drops the entry once the end is
// recorded.
async::Awaitable<void> DelegatedTaskLifetime::register_canceller(async::CancellationToken token) {
  if (tracker_) co_await tracker_->register_canceller(task_id_, std::move(token));
}

// The bridge ends when the returned sender and its copies are gone. The caller must let go of them
// before awaiting close_event_bridge, or the join keeps waiting.
events::AgentEventSender DelegatedTaskLifetime::open_event_bridge(
    std::shared_ptr<security::SecurityProvider> provider, const ToolContext& context, std::size_t capacity) {
  auto [tx, rx] = async::mpsc::channel<events::AgentEvent>(capacity);
  bridge_.emplace(async::spawn(bridge_child_events(std::move(rx), std::move(provider), event_sender_,
                                                   task_id_, session_id_, context)));
  return std::move(tx);
}

async::Awaitable<Anchors> DelegatedTaskLifetime::close_event_bridge() {
  if (!bridge_) co_return Anchors{};
  // join_result hands back a failure as a value, so a broken bridge costs the anchors and a
  // warning, not the outcome of the task.
  auto joined = co_await bridge_->join_result();
  // Cleared after the join, so a second close returns empty anchors and the destructor has no
  // handle left to abort.
  bridge_.reset();
  if (joined.ok()) co_return std::move(joined).get();
  NYX_LOG(Warn, kLifetimeLogTarget, "subagent event bridge failed",
          {"error", ordered_parallel::panic_payload_to_string(joined.error())}, {"task_id", task_id_});
  co_return Anchors{};
}

async::Awaitable<void> DelegatedTaskLifetime::end(std::string output, bool success,
                                                  std::optional<Anchors> anchors) {
  co_await close(events::SubagentEnd{task_id_, session_id_, agent_, std::move(output), success, now_ms()},
                 std::move(anchors));
}

// For failures before the child runs. The reason becomes part of the output, so the event passes
// through the provider before it is recorded or sent.
async::Awaitable<void> DelegatedTaskLifetime::end_before_child(std::string why) {
  events::AgentEvent end = events::SubagentEnd{
      task_id_, session_id_, agent_, fmt::format("Task failed before child execution started: {}", why),
      false,    now_ms()};
  if (provider_) end = security::sanitize_agent_event(*provider_, end);
  co_await close(std::move(end), std::nullopt);
}

async::Awaitable<void> DelegatedTaskLifetime::close(events::AgentEvent end, std::optional<Anchors> anchors) {
  // The first end wins: a later call returns at once, also while the first is still being
  // recorded.
  if (ended_ || pending_end_) co_return;
  // A copy is stored before the first suspension, since end itself is moved into the coroutine;
  // the destructor needs it if this one is dropped midway.
  pending_end_ = end;
  std::exception_ptr failure;
  try {
    co_await record_and_send_end(tracker_, event_sender_, task_id_, std::move(end), std::move(anchors));
  } catch (...) {
    failure = std::current_exception();
  }
  // Cancelled while recording: the end stays pending, and the destructor
  // finishes recording it on a task of its own.
  if (failure && async::is_operation_aborted(failure)) std::rethrow_exception(failure);
  // Any other failure still counts as ended: it is logged below, and the destructor does not try
  // again.
  ended_ = true;
  pending_end_.reset();
  if (failure) {
    NYX_LOG(Warn, kLifetimeLogTarget, "recording the end of a delegated task failed",
            {"error", ordered_parallel::panic_payload_to_string(failure)});
  }
}

}  // namespace nyx::tools::task
