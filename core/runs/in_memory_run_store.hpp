#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include <boost/container/deque.hpp>
#include <boost/container/options.hpp>

#include "async/rwlock.hpp"
#include "async/task.hpp"
#include "core/events/agent_event.hpp"
#include "core/records/run_event_record.hpp"
#include "core/records/run_record.hpp"
#include "core/records/run_snapshot.hpp"
#include "core/runs/run_event_page.hpp"

namespace nyx::runs {

// Records are large (an event is several hundred bytes): blocks of many, not
// std::deque's block of one, so that a run recording and dropping its oldest
// allocates once every few dozen events.
using RetainedRecords =
    boost::container::deque<RunEventRecord, void,
                            boost::container::deque_options_t<boost::container::block_size<32u>>>;

// The retained events of one run with the running total of their sizes.
struct RetainedRunEvents {
  RetainedRecords events;            // oldest first
  std::uint64_t retained_bytes = 0;  // saturating
  // serialized_event_record_len of each of the first sizes.size() records,
  // measured once as each is added; trim measures any record past them.
  // (Boost's deque, as the records', allocates nothing while empty.)
  boost::container::deque<std::uint64_t> sizes;
};

// Drops the oldest records until the count limit and then the byte limit
// hold; a newest record above the byte limit goes too.
void trim_retained_events(RetainedRunEvents& retained, std::optional<std::size_t> max_events,
                          std::optional<std::uint64_t> max_bytes);

// A session's runs: at most max_runs_retained of them, oldest evicted first
// by creation order, each with only its newest events within a count and a
// byte budget. Never fails. Three locks, always taken in the order
// run order, retained events, snapshots; every result is a copy. Share it by
// handle and keep it alive across its operations.
class InMemoryRunStore {
 public:
  InMemoryRunStore(std::optional<std::size_t> max_runs_retained,
                   std::optional<std::size_t> max_events_per_run,
                   std::optional<std::uint64_t> max_event_bytes_per_run)
      : max_runs_retained_(max_runs_retained),
        max_events_per_run_(max_events_per_run),
        max_event_bytes_per_run_(max_event_bytes_per_run) {}
  static std::shared_ptr<InMemoryRunStore> with_retention_limits(
      std::optional<std::size_t> max_runs_retained, std::optional<std::size_t> max_events_per_run,
      std::optional<std::uint64_t> max_event_bytes_per_run) {
    return std::make_shared<InMemoryRunStore>(max_runs_retained, max_events_per_run, max_event_bytes_per_run);
  }
  InMemoryRunStore(const InMemoryRunStore&) = delete;
  InMemoryRunStore& operator=(const InMemoryRunStore&) = delete;

  // The new run's snapshot; none, nothing changed, for an id already kept:
  // two runs under one id would make the session's records unsaveable.
  async::Awaitable<std::optional<RunSnapshot>> create_run_with_id(std::string run_id, std::string session_id,
                                                                  std::string prompt);
  // The snapshot after the change; none for a run not kept.
  async::Awaitable<std::optional<RunSnapshot>> record_event(std::string run_id, events::AgentEvent event);
  // The same change without the snapshot copied out (a run's capture records
  // every event); false for a run not kept.
  async::Awaitable<bool> append_event(std::string run_id, events::AgentEvent event);
  // append_event when neither lock would make it wait: its result, the
  // event moved from; none, nothing changed, when it would wait.
  std::optional<bool> try_append_event(const std::string& run_id, events::AgentEvent& event);
  // try_append_event for each event in order, under one hold of the locks:
  // the same records, sequences, times, trimming and counts as one call per
  // event; the events moved from when recorded.
  std::optional<bool> try_append_events(const std::string& run_id, std::span<events::AgentEvent> events);
  // append_event for each event in order, under one hold of the locks, as
  // try_append_events records them; the events stay the caller's until it
  // returns, moved from.
  async::Awaitable<bool> append_events(std::string run_id, std::span<events::AgentEvent> events);
  // try_append_events and append_events for events the caller keeps: each
  // record holds a copy, made in place (a forwarder hands the events on).
  std::optional<bool> try_append_copies(const std::string& run_id,
                                        std::span<const events::AgentEvent> events);
  async::Awaitable<bool> append_copies(std::string run_id, std::span<const events::AgentEvent> events);
  async::Awaitable<std::optional<RunSnapshot>> mark_cancelled(std::string run_id);
  // A cancelled run stays as it is.
  async::Awaitable<std::optional<RunSnapshot>> mark_failed(std::string run_id, std::string message);
  async::Awaitable<std::optional<RunSnapshot>> snapshot(std::string run_id);
  async::Awaitable<std::vector<RunSnapshot>> list();  // oldest first
  async::Awaitable<std::vector<RunEventRecord>> events(std::string run_id);
  async::Awaitable<std::vector<RunRecord>> records();  // oldest first
  async::Awaitable<std::optional<RunEventPage>> event_page(std::string run_id,
                                                           std::optional<std::uint64_t> after_sequence,
                                                           std::size_t limit);
  // Keeps the newest records by creation time (stable for equal times).
  async::Awaitable<void> replace_records(std::vector<RunRecord> records);

 private:
  const std::optional<std::size_t> max_runs_retained_;
  const std::optional<std::size_t> max_events_per_run_;
  const std::optional<std::uint64_t> max_event_bytes_per_run_;

  // Every append with both locks held, the events moved from unless const:
  // the run's snapshot after them; null for a run not kept.
  template <class Event>
  RunSnapshot* append_locked(const std::string& run_id, std::span<Event> events);
  template <class Event>
  void append_to(RetainedRunEvents& kept, RunSnapshot& snapshot, Event& event);
  // The appends of moved and of copied events, taking the locks.
  template <class Event>
  std::optional<bool> try_append_locking(const std::string& run_id, std::span<Event> events);
  template <class Event>
  async::Awaitable<bool> append_locking(std::string run_id, std::span<Event> events);

  async::RwLock order_mu_;
  std::deque<std::string> run_order_;
  async::RwLock events_mu_;
  std::unordered_map<std::string, RetainedRunEvents> retained_events_;
  async::RwLock snapshots_mu_;
  std::unordered_map<std::string, RunSnapshot> snapshots_;
};

}  // namespace nyx::runs
