/*
 * Runs a state graph whose changes are all written as records. Every operation ends in append,
 * which moves the graph, its hash and the log by one event. Public entry points then queue records
 * for behaviors, and drain_behaviors feeds the queue to them; their patches go back through
 * apply_patch and may queue more. External events pass check_external first and advance a stream
 * cursor once recorded. fork_at and restore rebuild graph, hash and cursors from records by strict
 * replay.
 */
#include "core/state_graph/runtime.hpp"

#include <algorithm>
#include <cstdint>

#include "base/ids/uuid.hpp"
#include "base/time/clock.hpp"
#include "core/state_graph/replay.hpp"
#include "core/state_graph/replay_error.hpp"
#include "core/state_graph/runtime_error.hpp"

namespace nyx::state_graph {
namespace {

std::string runtime_id(const char* word) { return std::string(word) + "-" + ids::uuid_v4(); }

std::uint64_t wall_clock_ms() {
  // A clock before the epoch counts as 0, since casting a negative value to unsigned would give a
  // huge timestamp.
  return static_cast<std::uint64_t>(std::max<std::int64_t>(0, time::now_millis()));
}

// Graph and hash steps throw ReplayError; callers of the runtime see it as
// the runtime's own error, with the same text.
template <class F>
auto as_runtime_error(F step) {
  try {
    return step();
  } catch (const ReplayError& e) {
    throw RuntimeError::replay(e);
  }
}

}  // namespace

GraphRuntime::GraphRuntime() : branch_id_(runtime_id("branch")) {}

void GraphRuntime::register_behavior(std::shared_ptr<Behavior> behavior) {
  for (const auto& b : behaviors_) {
    // Behavior records identify a behavior by name alone, so two with one name couldn't be told
    // apart in the log.
    if (b->name() == behavior->name())
      throw RuntimeError::behavior_already_registered(std::string(b->name()));
  }
  behaviors_.push_back(std::move(behavior));
}

void GraphRuntime::check_room(std::size_t records_needed) const {
  // The first test has to come first: a limit lowered below the log size, say 3 with 6 records,
  // would make the unsigned subtraction wrap to a huge value.
  if (events_.size() > event_limit_ || records_needed > event_limit_ - events_.size())
    throw RuntimeError::event_limit_exceeded(event_limit_);
}

GraphEventRecord GraphRuntime::append(GraphEvent event, std::optional<std::string> causation_id) {
  check_room(1);
  const std::uint64_t before = graph_.version;
  GraphEventRecord record;
  as_runtime_error([&] {
    // The hash step works on a copy and reads the graph as it was before the event, so it runs
    // ahead of graph_.apply. The copy is stored only once both succeed; a throw from either leaves
    // the accumulator as it was.
    StructuralHash next = structural_hash_;
    next.apply(event, graph_);
    graph_.apply(event);
    structural_hash_ = next;
  });
  // An event that changes nothing leaves the accumulator as it was, so this
  // equals the previous record's hash then: what strict replay checks.
  record.state_hash_after = structural_hash_.digest(graph_.version);
  record.schema_version = 2;
  record.id = runtime_id("event");
  record.sequence = events_.size();
  record.timestamp_ms = wall_clock_ms();
  record.branch_id = branch_id_;
  record.causation_id = std::move(causation_id);
  record.correlation_id = correlation_id_;
  record.state_version_before = before;
  record.state_version_after = graph_.version;
  if (!events_.empty()) record.previous_record_hash = events_.back().record_hash;
  record.event = std::move(event);
  // Computed last, because a field changed after this would no longer match the hash and strict
  // replay would refuse the log.
  record.record_hash = as_runtime_error([&] { return record_hash(record); });
  events_.push_back(record);
  return record;
}

GraphEventRecord GraphRuntime::emit(GraphEvent event) {
  GraphEventRecord record = append(std::move(event), std::nullopt);
  // Queues a copy, so the caller gets the record of its own event, not of those the behaviors add.
  behavior_queue_.push_back({0, record});
  drain_behaviors();
  return record;
}

bool GraphRuntime::apply_patch(const GraphPatch& patch, std::optional<std::string> causation_id,
                               std::uint64_t depth) {
  const std::string patch_id = runtime_id("patch");
  PatchValidation validation = validate_patch(patch);
  auto* accepted = std::get_if<std::vector<GraphEvent>>(&validation);
  // Reserves room for the whole patch before its first record, so the limit can't cut it in half.
  // Two accepted operations need 2 + 2 = 4 records, with the proposal and the closing record; a
  // rejection needs 2.
  check_room(accepted ? accepted->size() + 2 : 2);

  auto record_queued = [&](GraphEvent event, std::optional<std::string> cause) {
    GraphEventRecord record = append(std::move(event), std::move(cause));
    // The id is copied before the record is moved into the queue; it becomes the cause of the next
    // record.
    std::string id = record.id;
    behavior_queue_.push_back({depth, std::move(record)});
    return id;
  };
  std::string cause = record_queued(ev::PatchProposed{patch_id, patch}, std::move(causation_id));
  if (!accepted) {
    record_queued(ev::PatchRejected{patch_id, std::move(std::get<std::string>(validation))}, cause);
    return false;
  }
  for (auto& event : *accepted) cause = record_queued(std::move(event), cause);
  record_queued(ev::PatchApplied{patch_id}, cause);
  return true;
}

bool GraphRuntime::propose_patch(const GraphPatch& patch, std::optional<std::string> causation_id) {
  const bool applied = apply_patch(patch, std::move(causation_id), 0);
  drain_behaviors();
  return applied;
}

void GraphRuntime::drain_behaviors() {
  while (!behavior_queue_.empty()) {
    Queued item = std::move(behavior_queue_.front());
    behavior_queue_.pop_front();
    // Outside events start at depth 0 and a reaction's patches get one more, so with the default
    // of 64 records at depths 0 to 63 are handled and one at 64 throws, even if no behavior
    // matches it.
    if (item.depth >= max_behavior_depth_)
      throw RuntimeError::behavior_recursion_exceeded(max_behavior_depth_);
    // Matches are collected before any behavior runs, so one behavior's patches can't change which
    // others see this record. Each react call still gets the graph as the earlier ones left it.
    std::vector<std::shared_ptr<Behavior>> matching;
    for (const auto& behavior : behaviors_) {
      if (behavior->filter().matches(item.record, graph_)) matching.push_back(behavior);
    }
    const std::string& trigger = item.record.id;
    for (const auto& behavior : matching) {
      const std::string name(behavior->name());
      // Started, failed and completed records go through append alone and are never queued, so
      // they don't trigger behaviors.
      append(ev::BehaviorStarted{name}, trigger);
      std::vector<GraphPatch> patches;
      try {
        patches = behavior->react(graph_, item.record);
      } catch (const std::exception& e) {
        append(ev::BehaviorFailed{name, e.what()}, trigger);
        continue;
      }
      // Runs outside the try block: a full log here ends the whole drain instead of counting as a
      // behavior failure. A rejected patch is recorded and the behavior still completes.
      for (const auto& patch : patches) apply_patch(patch, trigger, item.depth + 1);
      append(ev::BehaviorCompleted{name}, trigger);
    }
  }
}

std::optional<ExternalProjectionOutcome> GraphRuntime::check_external(const ExternalEvent& event) const {
  const StreamKey key{event.source, event.stream_id};
  const std::uint64_t expected = expected_next_sequence(stream_cursors_, key);
  if (auto it = stream_cursors_.find(key);
      it != stream_cursors_.end() && event.sequence <= it->second.last_sequence) {
    // A sequence at or below the last one is a repeat only if the same event id was recorded for
    // it. A different id, or none on record, is a conflict.
    auto seen = it->second.event_ids.find(event.sequence);
    if (seen != it->second.event_ids.end() && seen->second == event.event_id)
      return ExternalProjectionOutcome::duplicate;
    throw RuntimeError::external_event_conflict(event.source, event.stream_id, event.sequence);
  }
  if (event.sequence != expected)
    throw RuntimeError::external_sequence_diverged(event.source, event.stream_id, expected, event.sequence);
  return std::nullopt;
}

ExternalProjectionOutcome GraphRuntime::project_external(ExternalEvent event, GraphPatch patch) {
  if (auto known = check_external(event)) return *known;
  PatchValidation validation = validate_patch(patch);
  if (auto* refused = std::get_if<std::string>(&validation))
    throw RuntimeError::invalid_external_projection(*refused);
  auto& graph_events = std::get<std::vector<GraphEvent>>(validation);
  // Beyond the graph events there are three records: proposal, applied and observation.
  check_room(graph_events.size() + 3);

  const std::string patch_id = runtime_id("patch");
  std::string cause = append(ev::PatchProposed{patch_id, std::move(patch)}, std::nullopt).id;
  for (auto& e : graph_events) cause = append(std::move(e), cause).id;
  cause = append(ev::PatchApplied{patch_id}, cause).id;
  GraphEventRecord observed =
      append(ev::ExternalEventObserved{event.source, event.stream_id, event.sequence, event.event_id,
                                       event.name, std::move(event.payload)},
             cause);
  // The cursor moves only after the observation is in the log, from which fork_at and restore
  // rebuild the cursors.
  stream_cursors_[{std::move(event.source), std::move(event.stream_id)}].observe(event.sequence,
                                                                                 std::move(event.event_id));
  // Only the observation is queued, so unlike propose_patch the records of the patch itself
  // trigger no behaviors.
  behavior_queue_.push_back({0, std::move(observed)});
  drain_behaviors();
  return ExternalProjectionOutcome::applied;
}

GraphRuntime GraphRuntime::fork_at(std::uint64_t sequence) const {
  if (sequence > events_.size()) throw RuntimeError::fork_out_of_range(sequence);
  GraphRuntime fork;
  fork.events_.assign(events_.begin(), events_.begin() + static_cast<std::ptrdiff_t>(sequence));
  as_runtime_error([&] {
    // The graph held here is that of the full log, so the state at the fork point comes from
    // replaying the prefix.
    fork.graph_ = replay_strict(fork.events_);
    fork.structural_hash_ = StructuralHash::from_graph(fork.graph_);
    fork.stream_cursors_ = external_cursors(fork.events_);
  });
  fork.behaviors_ = behaviors_;
  fork.correlation_id_ = correlation_id_;
  // Limit and correlation id must be set before append below, which reads both.
  fork.event_limit_ = event_limit_;
  fork.max_behavior_depth_ = max_behavior_depth_;
  std::optional<std::string> cause;
  if (!fork.events_.empty()) cause = fork.events_.back().id;
  fork.append(ev::BranchForked{branch_id_, sequence}, std::move(cause));
  return fork;
}

GraphRuntime GraphRuntime::restore(std::vector<GraphEventRecord> records) {
  GraphRuntime restored;
  // Not wrapped, so a bad log surfaces as ReplayError. Behaviors aren't part of the records and
  // have to be registered again.
  restored.graph_ = replay_strict(records);
  restored.structural_hash_ = StructuralHash::from_graph(restored.graph_);
  restored.stream_cursors_ = external_cursors(records);
  if (!records.empty()) restored.branch_id_ = records.back().branch_id;
  for (auto it = records.rbegin(); it != records.rend(); ++it) {
    if (it->correlation_id) {
      restored.correlation_id_ = it->correlation_id;
      break;
    }
  }
  restored.events_ = std::move(records);
  return restored;
}

}  // namespace nyx::state_graph
