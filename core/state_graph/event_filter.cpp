/*
 * Decides whether a log record passes an event filter. The name list is tested first, then object
 * types, relation types and the predicate, and the first failure ends the check. Update events
 * carry no type, so it is looked up in the graph passed in, and the answer depends on that graph's
 * state.
 */
#include "core/state_graph/event_filter.hpp"

#include <algorithm>

namespace nyx::state_graph {
namespace {

// Ordered like the first fourteen alternatives of GraphEvent. External and custom events, indices
// 14 and 15, have no entry and must be handled before the lookup.
constexpr std::string_view kDottedNames[] = {
    "goal.created",     "object.created",     "object.updated",  "object.removed", "relation.created",
    "relation.updated", "relation.removed",   "patch.proposed",  "patch.applied",  "patch.rejected",
    "behavior.started", "behavior.completed", "behavior.failed", "branch.forked"};

bool filter_lists(const std::vector<std::string>& list, std::string_view value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

bool object_type_matches(const std::vector<std::string>& types, const GraphEvent& event,
                         const StateGraph& graph) {
  if (types.empty()) return true;
  if (const auto* created = std::get_if<ev::ObjectCreated>(&event))
    return filter_lists(types, created->object_type);
  if (const auto* updated = std::get_if<ev::ObjectUpdated>(&event)) {
    auto it = graph.objects.find(updated->id);
    return it != graph.objects.end() && filter_lists(types, it->second.object_type);
  }
  // A non-empty list refuses all other kinds, so a filter with both object and relation types
  // matches nothing.
  return false;
}

bool relation_type_matches(const std::vector<std::string>& types, const GraphEvent& event,
                           const StateGraph& graph) {
  if (types.empty()) return true;
  if (const auto* created = std::get_if<ev::RelationCreated>(&event))
    return filter_lists(types, created->relation_type);
  if (const auto* updated = std::get_if<ev::RelationUpdated>(&event)) {
    auto it = graph.relations.find(updated->id);
    return it != graph.relations.end() && filter_lists(types, it->second.relation_type);
  }
  return false;
}

}  // namespace

std::string_view dotted_type_name(const GraphEvent& event) {
  // The view points into the event's own string, so the event must outlive it.
  if (const auto* external = std::get_if<ev::ExternalEventObserved>(&event)) return external->name;
  if (const auto* custom = std::get_if<ev::Custom>(&event)) return custom->name;
  return kDottedNames[event.index()];
}

bool EventFilter::matches(const GraphEventRecord& record, const StateGraph& graph) const {
  if (!event_types.empty() && !filter_lists(event_types, dotted_type_name(record.event))) return false;
  if (!object_type_matches(object_types, record.event, graph)) return false;
  if (!relation_type_matches(relation_types, record.event, graph)) return false;
  return !predicate || (*predicate)(record, graph);
}

}  // namespace nyx::state_graph
