#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/state_graph/event.hpp"
#include "core/state_graph/graph.hpp"

namespace nyx::state_graph {

// "object.created", "patch.applied", ...; external and custom events go by
// their own name.
std::string_view dotted_type_name(const GraphEvent& event);

// Which records trigger a behavior. Every list that is not empty must hold
// the record's name or type exactly; the predicate is asked last.
struct EventFilter {
  using Predicate = std::function<bool(const GraphEventRecord&, const StateGraph&)>;

  std::vector<std::string> event_types;
  std::vector<std::string> object_types;       // object_created, or object_updated of an object in the graph
  std::vector<std::string> relation_types;     // relation_created, or relation_updated of one in the graph
  std::shared_ptr<const Predicate> predicate;  // may be called from any thread

  bool matches(const GraphEventRecord& record, const StateGraph& graph) const;
};

}  // namespace nyx::state_graph
