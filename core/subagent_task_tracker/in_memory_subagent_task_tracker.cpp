/*
 * Keeps snapshots of subagent tasks in memory, updated by start, progress and end events, and
 * cancels running tasks through registered tokens. Whichever event comes first for a task creates
 * its snapshot, so a missing or late start is tolerated. If a limit on finished tasks is set, a
 * task leaving Running joins a queue whose oldest entries are evicted. Separate locks guard the
 * queue with its id set, the snapshots and the cancellers; code that needs them together takes
 * them in that order.
 */
#include "core/subagent_task_tracker/in_memory_subagent_task_tracker.hpp"

#include <algorithm>
#include <utility>

#include "core/host_env/now_ms.hpp"

namespace nyx::subagent_task_tracker {
namespace {

async::Awaitable<void> untracked_event() { co_return; }

SubagentTaskSnapshot running_placeholder(std::string task_id, std::string child_session_id,
                                         std::uint64_t now) {
  SubagentTaskSnapshot s;
  s.task_id = std::move(task_id);
  s.child_session_id = std::move(child_session_id);
  s.status = SubagentStatus::Running;
  s.started_ms = now;
  s.updated_ms = now;
  return s;
}

}  // namespace

async::Awaitable<void> InMemorySubagentTaskTracker::record_event(const events::AgentEvent& event) {
  // The handlers take the event by value, so their coroutine frames own a copy and do not depend
  // on the caller's event after suspending.
  if (const auto* start = event.get_if<events::SubagentStart>()) return record_start(*start);
  if (const auto* progress = event.get_if<events::SubagentProgress>()) return record_progress(*progress);
  if (const auto* end = event.get_if<events::SubagentEnd>()) return record_end(*end);
  return untracked_event();
}

async::Awaitable<void> InMemorySubagentTaskTracker::record_start(events::SubagentStart start) {
  const std::uint64_t now = now_ms();
  // Zero means the event carries no start time.
  const std::uint64_t started = start.started_ms == 0 ? now : start.started_ms;
  auto guard = co_await tasks_lock_.write();
  auto it = tasks_.find(start.task_id);
  if (it == tasks_.end()) {
    SubagentTaskSnapshot s = running_placeholder(start.task_id, std::move(start.session_id), started);
    // Taking the larger value keeps updated_ms from falling before started_ms when the event's
    // clock is ahead: started 500 and now 400 give 500.
    s.updated_ms = std::max(started, now);
    it = tasks_.emplace(std::move(start.task_id), std::move(s)).first;
  } else {
    // A late start leaves status and started_ms alone, so a task that has already ended is not set
    // back to Running.
    it->second.child_session_id = std::move(start.session_id);
    it->second.updated_ms = std::max(started, now);
  }
  it->second.parent_session_id = std::move(start.parent_session_id);
  it->second.agent = std::move(start.agent);
  it->second.description = std::move(start.description);
}

async::Awaitable<void> InMemorySubagentTaskTracker::record_progress(events::SubagentProgress progress) {
  const std::uint64_t now = now_ms();
  auto guard = co_await tasks_lock_.write();
  auto it = tasks_.find(progress.task_id);
  if (it == tasks_.end()) {
    it = tasks_
             .emplace(progress.task_id,
                      running_placeholder(progress.task_id, std::move(progress.session_id), now))
             .first;
  }
  it->second.updated_ms = now;
  it->second.progress.push_back({now, std::move(progress.status), std::move(progress.metadata)});
}

async::Awaitable<void> InMemorySubagentTaskTracker::record_end(events::SubagentEnd end) {
  const std::uint64_t now = now_ms();
  const std::uint64_t finished = end.finished_ms == 0 ? now : end.finished_ms;
  SubagentStatus before;
  {
    auto guard = co_await tasks_lock_.write();
    auto it = tasks_.find(end.task_id);
    if (it == tasks_.end()) {
      SubagentTaskSnapshot s = running_placeholder(end.task_id, std::move(end.session_id), now);
      s.agent = std::move(end.agent);
      it = tasks_.emplace(end.task_id, std::move(s)).first;
    }
    SubagentTaskSnapshot& s = it->second;
    before = s.status;
    // A cancelled task keeps that status even if its run later reports an end; output, success and
    // finish time are still recorded.
    if (before != SubagentStatus::Cancelled)
      s.status = end.success ? SubagentStatus::Completed : SubagentStatus::Failed;
    s.finished_ms = finished;
    s.updated_ms = finished;
    s.output = std::move(end.output);
    s.success = end.success;
  }
  // Only the event that takes the task out of Running queues it. The block above has to release
  // the tasks lock first, because the callee takes the order lock and then the tasks lock again.
  if (before == SubagentStatus::Running) co_await mark_terminal_and_evict(std::move(end.task_id));
}

async::Awaitable<void> InMemorySubagentTaskTracker::mark_terminal_and_evict(std::string task_id) {
  if (!max_terminal_tasks_) co_return;
  auto order_guard = co_await terminal_order_lock_.write();
  auto tasks_guard = co_await tasks_lock_.write();
  auto cancellers_guard = co_await cancellers_lock_.write();
  // The id set keeps a task from being queued twice, which would make the queue longer than the
  // number of finished tasks.
  if (queued_terminal_.insert(task_id).second) terminal_order_.push_back(std::move(task_id));
  // With a limit of 2 and a, b queued, adding c makes three entries and evicts a. A limit of 0
  // evicts the task that has just finished.
  while (terminal_order_.size() > *max_terminal_tasks_) {
    std::string oldest = std::move(terminal_order_.front());
    terminal_order_.pop_front();
    queued_terminal_.erase(oldest);
    tasks_.erase(oldest);
    cancellers_.erase(oldest);  // dropped, not fired
  }
}

async::Awaitable<void> InMemorySubagentTaskTracker::register_canceller(std::string task_id,
                                                                       async::CancellationToken token) {
  auto guard = co_await cancellers_lock_.write();
  cancellers_.insert_or_assign(std::move(task_id), std::move(token));
}

async::Awaitable<void> InMemorySubagentTaskTracker::clear_canceller(std::string task_id) {
  auto guard = co_await cancellers_lock_.write();
  cancellers_.erase(task_id);
}

async::Awaitable<void> InMemorySubagentTaskTracker::record_source_anchors(
    std::string task_id, std::vector<orchestration::ToolSourceAnchor> anchors) {
  auto guard = co_await tasks_lock_.write();
  // Anchors for an unknown or evicted task are discarded without creating a snapshot.
  if (auto it = tasks_.find(task_id); it != tasks_.end()) it->second.source_anchors = std::move(anchors);
}

async::Awaitable<bool> InMemorySubagentTaskTracker::cancel(std::string task_id) {
  std::optional<async::CancellationToken> token;
  {
    auto guard = co_await cancellers_lock_.write();
    if (auto it = cancellers_.find(task_id); it != cancellers_.end()) {
      // Taking the token out under the lock means that of two concurrent cancels one fires it and
      // the other returns false.
      token = std::move(it->second);
      cancellers_.erase(it);
    }
  }
  if (!token) co_return false;
  // Fired with no tracker lock held, so work it wakes up can record events here.
  token->cancel();
  const std::uint64_t now = now_ms();
  bool marked = false;
  {
    auto guard = co_await tasks_lock_.write();
    // The task may have ended since the token was taken; its final status then stays. The result
    // is still true, as it says that a token was fired, not that the status changed.
    if (auto it = tasks_.find(task_id); it != tasks_.end() && it->second.status == SubagentStatus::Running) {
      it->second.status = SubagentStatus::Cancelled;
      it->second.updated_ms = now;
      marked = true;
    }
  }
  if (marked) co_await mark_terminal_and_evict(std::move(task_id));
  co_return true;
}

async::Awaitable<std::optional<SubagentTaskSnapshot>> InMemorySubagentTaskTracker::get(std::string task_id) {
  auto guard = co_await tasks_lock_.read();
  auto it = tasks_.find(task_id);
  if (it == tasks_.end()) co_return std::nullopt;
  co_return it->second;
}

async::Awaitable<std::vector<SubagentTaskSnapshot>> InMemorySubagentTaskTracker::list() {
  std::vector<SubagentTaskSnapshot> out;
  {
    auto guard = co_await tasks_lock_.read();
    out.reserve(tasks_.size());
    for (const auto& [id, snapshot] : tasks_) out.push_back(snapshot);
  }
  // Sorting runs on the copies after the lock is released. Tasks with equal start times keep the
  // map's iteration order, which is unspecified.
  std::stable_sort(out.begin(), out.end(), [](const SubagentTaskSnapshot& a, const SubagentTaskSnapshot& b) {
    return a.started_ms < b.started_ms;
  });
  co_return out;
}

async::Awaitable<std::vector<SubagentTaskSnapshot>> InMemorySubagentTaskTracker::list_for_parent(
    std::string parent_session_id) {
  auto all = co_await list();
  std::erase_if(all, [&](const SubagentTaskSnapshot& s) { return s.parent_session_id != parent_session_id; });
  co_return all;
}

async::Awaitable<void> InMemorySubagentTaskTracker::replace_snapshots(
    std::vector<SubagentTaskSnapshot> snapshots) {
  std::unordered_map<std::string, SubagentTaskSnapshot> restored;
  for (auto& s : snapshots) {
    // The id is copied first because the snapshot is moved in the next statement. For duplicate
    // ids the last snapshot wins.
    std::string id = s.task_id;
    restored.insert_or_assign(std::move(id), std::move(s));
  }
  // Restored finished tasks count against the limit, queued by when they
  // ended; otherwise every resume would keep the limit's worth more.
  std::deque<std::string> order;
  std::unordered_set<std::string> queued;
  if (max_terminal_tasks_) {
    std::vector<const SubagentTaskSnapshot*> finished;
    for (const auto& [id, s] : restored)
      if (s.status != SubagentStatus::Running) finished.push_back(&s);
    std::sort(finished.begin(), finished.end(),
              [](const SubagentTaskSnapshot* a, const SubagentTaskSnapshot* b) {
                // A task cancelled without an end event has no finish time, so its last update
                // stands in. Ties are broken by id, as the map's order would not be repeatable.
                const auto ended_a = a->finished_ms.value_or(a->updated_ms);
                const auto ended_b = b->finished_ms.value_or(b->updated_ms);
                return ended_a != ended_b ? ended_a < ended_b : a->task_id < b->task_id;
              });
    // The min keeps the unsigned subtraction from wrapping: 5 finished with a limit of 3 drops 2,
    // and 2 finished drops 0.
    const std::size_t dropped = finished.size() - std::min(finished.size(), *max_terminal_tasks_);
    for (std::size_t i = dropped; i < finished.size(); ++i) {
      order.push_back(finished[i]->task_id);
      queued.insert(finished[i]->task_id);
    }
    for (std::size_t i = 0; i < dropped; ++i) {
      // Copied because the erase destroys the snapshot that the pointer refers to.
      const std::string id = finished[i]->task_id;
      restored.erase(id);
    }
  }
  // The new state is complete before any lock is taken, and the locks follow the same order as in
  // mark_terminal_and_evict, so the two cannot deadlock each other.
  auto order_guard = co_await terminal_order_lock_.write();
  auto tasks_guard = co_await tasks_lock_.write();
  auto cancellers_guard = co_await cancellers_lock_.write();
  // Swapping leaves the old contents in the locals, which are destroyed after the guards declared
  // later have released their locks.
  terminal_order_.swap(order);
  queued_terminal_.swap(queued);
  tasks_.swap(restored);
  cancellers_.clear();  // dropped, not fired
}

}  // namespace nyx::subagent_task_tracker
