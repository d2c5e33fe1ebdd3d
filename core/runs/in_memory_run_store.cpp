/*
 * Keeps a session's runs in memory in three containers: the creation order, each run's retained
 * events and each run's snapshot. Every append goes through append_locked to append_to, which
 * updates the snapshot, stores the record and trims the oldest records at once. Each container has
 * its own lock, and an operation takes only those it needs, in the order fixed by the class, since
 * two operations taking them in opposite orders could wait on each other forever. Results are
 * copied while the locks are held, so callers keep no references into the containers.
 */
#include "core/runs/in_memory_run_store.hpp"

#include <algorithm>
#include <iterator>
#include <type_traits>
#include <utility>

#include "base/numeric/saturating.hpp"
#include "core/host_env/now_ms.hpp"
#include "core/runs/run_status_rule.hpp"

namespace nyx::runs {
using numeric::saturating_add;
using numeric::saturating_sub;

// Works out how many records to drop before removing one. With sizes 40, 30, 50, a limit of 2
// records and of 60 bytes, the count limit drops the 40 (80 left), then the byte limit drops the
// 30 (50 left), so drop is 2. retained_bytes must already cover all the records on entry; it is
// not summed again here.
void trim_retained_events(RetainedRunEvents& retained, std::optional<std::size_t> max_events,
                          std::optional<std::uint64_t> max_bytes) {
  auto& records = retained.events;
  auto& sizes = retained.sizes;
  const std::size_t n = records.size();
  // The loops below index sizes by record position, so it must be exactly as long as records:
  // surplus entries are cut and missing ones measured.
  if (sizes.size() > n) sizes.resize(n);
  while (sizes.size() < n) sizes.push_back(serialized_event_record_len(records[sizes.size()]));
  std::size_t drop = 0;
  std::uint64_t projected = retained.retained_bytes;
  if (max_events && n > *max_events) {
    drop = n - *max_events;
    for (std::size_t i = 0; i < drop; ++i) projected = saturating_sub(projected, sizes[i]);
  }
  if (max_bytes) {
    // The drop < n bound keeps sizes[drop] in range even if the total claims more bytes than the
    // records hold.
    while (projected > *max_bytes && drop < n) {
      projected = saturating_sub(projected, sizes[drop]);
      ++drop;
    }
  }
  if (drop == 0) return;
  for (std::size_t i = 0; i < drop; ++i) {
    retained.retained_bytes = saturating_sub(retained.retained_bytes, sizes.front());
    records.pop_front();
    sizes.pop_front();
  }
}

async::Awaitable<std::optional<RunSnapshot>> InMemoryRunStore::create_run_with_id(std::string run_id,
                                                                                  std::string session_id,
                                                                                  std::string prompt) {
  // run_id is copied here, not moved, because it still serves as the key for both maps before it
  // ends up in run_order_.
  RunSnapshot created = RunSnapshot::create(run_id, std::move(session_id), std::move(prompt));
  auto order = co_await order_mu_.write();
  auto events = co_await events_mu_.write();
  auto snapshots = co_await snapshots_mu_.write();
  if (snapshots_.contains(run_id)) co_return std::nullopt;
  snapshots_.emplace(run_id, created);
  retained_events_.insert_or_assign(run_id, RetainedRunEvents{});
  run_order_.push_back(std::move(run_id));
  // With a limit of 2 and runs a and b kept, creating c evicts a. A limit of 0 evicts the new run
  // itself, yet the caller still gets its snapshot, because created is a separate copy.
  if (max_runs_retained_) {
    while (run_order_.size() > *max_runs_retained_) {
      snapshots_.erase(run_order_.front());
      retained_events_.erase(run_order_.front());
      run_order_.pop_front();
    }
  }
  co_return created;
}

template <class Event>
RunSnapshot* InMemoryRunStore::append_locked(const std::string& run_id, std::span<Event> events) {
  // Both lookups come before any append, so a run that is not kept leaves the events unmoved. An
  // empty span still yields the snapshot, so it counts as success. The pointer may be used only
  // while the snapshots lock is held.
  auto retained = retained_events_.find(run_id);
  auto snapshot = snapshots_.find(run_id);
  if (retained == retained_events_.end() || snapshot == snapshots_.end()) return nullptr;
  for (auto& event : events) append_to(retained->second, snapshot->second, event);
  return &snapshot->second;
}

template <class Event>
void InMemoryRunStore::append_to(RetainedRunEvents& kept, RunSnapshot& snapshot, Event& event) {
  // Must come before the event is moved into its record below, as it reads the event.
  apply_event_to_snapshot(snapshot, event);
  // One clock reading: the record's time is the snapshot's update time.
  const std::uint64_t now = subagent_task_tracker::now_ms();
  // Compared before the new record goes in, which would make the lengths differ. If sizes was
  // already short, the new size would land beside the wrong record, so it is left for the trim to
  // measure.
  const bool sizes_complete = kept.sizes.size() == kept.events.size();
  if constexpr (std::is_const_v<Event>) {
    kept.events.emplace_back(snapshot.event_count, now, event);
  } else {
    kept.events.emplace_back(snapshot.event_count, now, std::move(event));
  }
  // Measured once: trimming reads the size kept beside the record.
  const std::uint64_t bytes = serialized_event_record_len(kept.events.back());
  kept.retained_bytes = saturating_add(kept.retained_bytes, bytes);
  if (sizes_complete) kept.sizes.push_back(bytes);
  // Trimming after each event, not once per batch, makes a batch leave the same records as single
  // appends. The trim may drop the record just added.
  trim_retained_events(kept, max_events_per_run_, max_event_bytes_per_run_);
  // Counts dropped events too, so sequences are never reused: after five events they are 0 to 4
  // and event_count is 5, however few are kept.
  snapshot.event_count += 1;
  snapshot.updated_at_ms = now;
}

template <class Event>
std::optional<bool> InMemoryRunStore::try_append_locking(const std::string& run_id, std::span<Event> events) {
  // try_write refuses while another holds the lock or waits for it, just when write would wait.
  auto events_guard = events_mu_.try_write();
  // An empty result means a lock was busy and the caller may wait instead; false means the run is
  // not kept and waiting would not help.
  if (!events_guard) return std::nullopt;
  auto snapshots_guard = snapshots_mu_.try_write();
  if (!snapshots_guard) return std::nullopt;
  return append_locked(run_id, events) != nullptr;
}

template <class Event>
async::Awaitable<bool> InMemoryRunStore::append_locking(std::string run_id, std::span<Event> events) {
  // A run's capture records floods of events, mostly while nobody else holds
  // the locks: then the waiting locks' own rounds would cost more than the records.
  if (auto appended = try_append_locking(run_id, events)) co_return *appended;
  // Reached only when the attempt above recorded nothing, so the events cannot be stored twice.
  auto events_guard = co_await events_mu_.write();
  auto snapshots_guard = co_await snapshots_mu_.write();
  co_return append_locked(run_id, events) != nullptr;
}

async::Awaitable<std::optional<RunSnapshot>> InMemoryRunStore::record_event(std::string run_id,
                                                                            events::AgentEvent event) {
  auto events_guard = co_await events_mu_.write();
  auto snapshots_guard = co_await snapshots_mu_.write();
  // The span points at the coroutine's own parameter, which lives in its frame across the waits
  // above.
  if (auto* snapshot = append_locked(run_id, std::span(&event, 1))) co_return *snapshot;
  co_return std::nullopt;
}

async::Awaitable<bool> InMemoryRunStore::append_event(std::string run_id, events::AgentEvent event) {
  auto events_guard = co_await events_mu_.write();
  auto snapshots_guard = co_await snapshots_mu_.write();
  co_return append_locked(run_id, std::span(&event, 1)) != nullptr;
}

std::optional<bool> InMemoryRunStore::try_append_event(const std::string& run_id, events::AgentEvent& event) {
  return try_append_events(run_id, std::span(&event, 1));
}

std::optional<bool> InMemoryRunStore::try_append_events(const std::string& run_id,
                                                        std::span<events::AgentEvent> events) {
  return try_append_locking(run_id, events);
}

async::Awaitable<bool> InMemoryRunStore::append_events(std::string run_id,
                                                       std::span<events::AgentEvent> events) {
  // Not a coroutine itself: run_id moves into append_locking, but the span still refers to the
  // caller's storage, which has to outlive the await.
  return append_locking(std::move(run_id), events);
}

std::optional<bool> InMemoryRunStore::try_append_copies(const std::string& run_id,
                                                        std::span<const events::AgentEvent> events) {
  // The const element type selects the copying branch in append_to.
  return try_append_locking(run_id, events);
}

async::Awaitable<bool> InMemoryRunStore::append_copies(std::string run_id,
                                                       std::span<const events::AgentEvent> events) {
  return append_locking(std::move(run_id), events);
}

async::Awaitable<std::optional<RunSnapshot>> InMemoryRunStore::mark_cancelled(std::string run_id) {
  auto guard = co_await snapshots_mu_.write();
  auto it = snapshots_.find(run_id);
  if (it == snapshots_.end()) co_return std::nullopt;
  // Overwrites whatever status the run had, a finished one included.
  it->second.status = RunStatus::Cancelled;
  it->second.updated_at_ms = subagent_task_tracker::now_ms();
  co_return it->second;
}

async::Awaitable<std::optional<RunSnapshot>> InMemoryRunStore::mark_failed(std::string run_id,
                                                                           std::string message) {
  auto guard = co_await snapshots_mu_.write();
  auto it = snapshots_.find(run_id);
  if (it == snapshots_.end()) co_return std::nullopt;
  // A failure reported after cancellation changes neither status, error nor time; the caller still
  // gets the snapshot, not an empty result.
  if (it->second.status != RunStatus::Cancelled) {
    it->second.status = RunStatus::Failed;
    it->second.error = std::move(message);
    it->second.updated_at_ms = subagent_task_tracker::now_ms();
  }
  co_return it->second;
}

async::Awaitable<std::optional<RunSnapshot>> InMemoryRunStore::snapshot(std::string run_id) {
  auto guard = co_await snapshots_mu_.read();
  auto it = snapshots_.find(run_id);
  if (it == snapshots_.end()) co_return std::nullopt;
  co_return it->second;
}

async::Awaitable<std::vector<RunSnapshot>> InMemoryRunStore::list() {
  auto order = co_await order_mu_.read();
  auto snapshots = co_await snapshots_mu_.read();
  std::vector<RunSnapshot> out;
  for (const auto& id : run_order_) {
    // run_order_ may name an id twice after replace_records, and evicting the first entry erases
    // the snapshot, so a later entry can find nothing.
    if (auto it = snapshots_.find(id); it != snapshots_.end()) out.push_back(it->second);
  }
  co_return out;
}

async::Awaitable<std::vector<RunEventRecord>> InMemoryRunStore::events(std::string run_id) {
  auto guard = co_await events_mu_.read();
  auto it = retained_events_.find(run_id);
  if (it == retained_events_.end()) co_return std::vector<RunEventRecord>{};
  const auto& kept = it->second.events;
  co_return std::vector<RunEventRecord>(kept.begin(), kept.end());
}

async::Awaitable<std::vector<RunRecord>> InMemoryRunStore::records() {
  // All three locks are held together so that each snapshot matches the events copied beside it.
  auto order = co_await order_mu_.read();
  auto events = co_await events_mu_.read();
  auto snapshots = co_await snapshots_mu_.read();
  std::vector<RunRecord> out;
  for (const auto& id : run_order_) {
    auto snapshot = snapshots_.find(id);
    if (snapshot == snapshots_.end()) continue;
    RunRecord record{snapshot->second, {}};
    if (auto retained = retained_events_.find(id); retained != retained_events_.end()) {
      record.events.assign(retained->second.events.begin(), retained->second.events.end());
    }
    out.push_back(std::move(record));
  }
  co_return out;
}

async::Awaitable<std::optional<RunEventPage>> InMemoryRunStore::event_page(
    std::string run_id, std::optional<std::uint64_t> after_sequence, std::size_t limit) {
  auto events_guard = co_await events_mu_.read();
  auto snapshots_guard = co_await snapshots_mu_.read();
  auto retained = retained_events_.find(run_id);
  auto snapshot = snapshots_.find(run_id);
  if (retained == retained_events_.end() || snapshot == snapshots_.end()) co_return std::nullopt;
  const auto& records = retained->second.events;
  auto first = records.begin();
  if (after_sequence) {
    first = std::find_if(records.begin(), records.end(),
                         [&](const RunEventRecord& r) { return r.sequence > *after_sequence; });
  }
  const auto available = static_cast<std::size_t>(records.end() - first);
  // A limit of 0 takes nothing but still reports has_more when newer records exist.
  const std::size_t taken = std::min(limit, available);
  RunEventPage page;
  page.events.assign(first, first + static_cast<std::ptrdiff_t>(taken));
  page.has_more = available > taken;
  if (!records.empty()) page.first_available_sequence = records.front().sequence;
  page.latest_sequence_exclusive = snapshot->second.event_count;
  // The first sequence the caller has not seen. Saturating keeps the largest cursor from wrapping
  // to 0, which would read as a request from the start.
  const std::uint64_t start = after_sequence ? saturating_add<std::uint64_t>(*after_sequence, 1) : 0;
  // A gap means events the caller has not seen were dropped. With records 3 and 4 kept and
  // event_count 5, a cursor of 1 gives start 2, below 3, so there is a gap; a cursor of 2 gives 3
  // and none; a cursor of 4 gives 5, which is past the end.
  page.retention_gap =
      start < page.latest_sequence_exclusive && (records.empty() || start < *page.first_available_sequence);
  // An empty page hands the caller's cursor back, so polling resumes at the same place.
  page.next_after_sequence =
      page.events.empty() ? after_sequence : std::optional(page.events.back().sequence);
  co_return page;
}

async::Awaitable<void> InMemoryRunStore::replace_records(std::vector<RunRecord> records) {
  std::stable_sort(records.begin(), records.end(), [](const RunRecord& a, const RunRecord& b) {
    return a.snapshot.created_at_ms < b.snapshot.created_at_ms;
  });
  // Everything up to the locks works on the parameter and local containers, so sorting, measuring
  // and trimming hold up no other operation. For 100 records and a limit of 64, skip is 36, the
  // oldest ones.
  std::size_t skip = 0;
  if (max_runs_retained_ && records.size() > *max_runs_retained_) skip = records.size() - *max_runs_retained_;
  std::unordered_map<std::string, RunSnapshot> snapshots;
  std::unordered_map<std::string, RetainedRunEvents> retained_events;
  std::deque<std::string> run_order;
  for (std::size_t i = skip; i < records.size(); ++i) {
    auto& record = records[i];
    RetainedRunEvents retained;
    retained.events.assign(std::make_move_iterator(record.events.begin()),
                           std::make_move_iterator(record.events.end()));
    // The total has to be complete before the trim, which subtracts from it.
    for (const auto& r : retained.events) {
      const std::uint64_t bytes = serialized_event_record_len(r);
      retained.retained_bytes = saturating_add(retained.retained_bytes, bytes);
      retained.sizes.push_back(bytes);
    }
    trim_retained_events(retained, max_events_per_run_, max_event_bytes_per_run_);
    const std::string id = record.snapshot.id;
    // For a repeated id the later record in creation order replaces the earlier one in both maps,
    // while run_order gets the id each time.
    retained_events.insert_or_assign(id, std::move(retained));
    snapshots.insert_or_assign(id, std::move(record.snapshot));
    run_order.push_back(id);
  }
  // With all three write locks held, an operation holding any of them sees the old contents or the
  // new, not a mix.
  auto order_guard = co_await order_mu_.write();
  auto events_guard = co_await events_mu_.write();
  auto snapshots_guard = co_await snapshots_mu_.write();
  run_order_ = std::move(run_order);
  retained_events_ = std::move(retained_events);
  snapshots_ = std::move(snapshots);
}

}  // namespace nyx::runs
