#pragma once

#include <string_view>
#include <vector>

#include "core/state_graph/event.hpp"
#include "core/state_graph/event_filter.hpp"
#include "core/state_graph/graph.hpp"
#include "core/state_graph/types.hpp"

namespace nyx::state_graph {

// A reaction a graph runtime runs after the records its filter matches. The
// runtime holds it by shared handle (a fork shares it) and calls it from
// whichever thread holds the runtime.
class Behavior {
 public:
  virtual ~Behavior() = default;
  virtual std::string_view name() const = 0;
  virtual const EventFilter& filter() const = 0;
  // The patches to apply, in order. A thrown exception is the behavior's own
  // failure: recorded with its text, never the runtime's error.
  virtual std::vector<GraphPatch> react(const StateGraph& graph, const GraphEventRecord& trigger) = 0;
};

}  // namespace nyx::state_graph
