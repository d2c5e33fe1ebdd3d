#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/state_graph/behavior.hpp"
#include "core/state_graph/event.hpp"
#include "core/state_graph/external_stream.hpp"
#include "core/state_graph/graph.hpp"
#include "core/state_graph/patch_validation.hpp"
#include "core/state_graph/structural_hash.hpp"
#include "core/state_graph/types.hpp"

namespace nyx::state_graph {

// One branch of an event-sourced state graph: the graph, its structural hash
// and its hash-chained record log always move together, and only append
// adds to the log. Has no lock of its own: one caller at a time. Operations
// throw RuntimeError; a rejected patch is an answer, not an error.
class GraphRuntime {
 public:
  static constexpr std::size_t kEventLimit = 10000;
  static constexpr std::size_t kMaxBehaviorDepth = 64;

  GraphRuntime();

  const std::string& branch_id() const { return branch_id_; }
  const std::vector<GraphEventRecord>& events() const { return events_; }
  const StateGraph& graph() const { return graph_; }
  const std::optional<std::string>& correlation_id() const { return correlation_id_; }
  void set_correlation_id(std::optional<std::string> id) { correlation_id_ = std::move(id); }
  std::size_t event_limit() const { return event_limit_; }
  // Tests only need a smaller log to reach the limit.
  void set_event_limit(std::size_t limit) { event_limit_ = limit; }

  // Refuses a name already registered (RuntimeError).
  void register_behavior(std::shared_ptr<Behavior> behavior);

  // Appends the event and runs the behaviors it triggers.
  GraphEventRecord emit(GraphEvent event);
  // True when the patch was applied, false when it was rejected (and recorded
  // as such); then runs the behaviors its records trigger.
  bool propose_patch(const GraphPatch& patch, std::optional<std::string> causation_id = std::nullopt);
  PatchValidation validate_patch(const GraphPatch& patch) const {
    return state_graph::validate_patch(graph_, patch);
  }

  // Whether an external event is the next of its stream (nullopt: project
  // it), already observed (duplicate), or refused (throws). Changes nothing.
  std::optional<ExternalProjectionOutcome> check_external(const ExternalEvent& event) const;
  // Records `patch` (built from the current graph) and the observation, and
  // moves the stream's cursor; a refused event records nothing.
  ExternalProjectionOutcome project_external(ExternalEvent event, GraphPatch patch);

  // A new branch holding the records before `sequence` and a branch_forked
  // record; this runtime is left as it is.
  GraphRuntime fork_at(std::uint64_t sequence) const;
  // A runtime continuing a log that passes strict replay; throws ReplayError.
  static GraphRuntime restore(std::vector<GraphEventRecord> records);

  // Works off the behavior queue, breadth first.
  void drain_behaviors();

 private:
  struct Queued {
    std::uint64_t depth;
    GraphEventRecord record;
  };

  GraphEventRecord append(GraphEvent event, std::optional<std::string> causation_id);
  bool apply_patch(const GraphPatch& patch, std::optional<std::string> causation_id, std::uint64_t depth);
  void check_room(std::size_t records_needed) const;

  std::string branch_id_;
  std::vector<GraphEventRecord> events_;
  std::vector<std::shared_ptr<Behavior>> behaviors_;
  std::deque<Queued> behavior_queue_;
  std::optional<std::string> correlation_id_;
  StateGraph graph_;
  StructuralHash structural_hash_;
  std::size_t event_limit_ = kEventLimit;
  std::size_t max_behavior_depth_ = kMaxBehaviorDepth;
  ExternalCursors stream_cursors_;
};

}  // namespace nyx::state_graph
