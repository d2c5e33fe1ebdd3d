/*
 * Checks a patch against a graph without changing the graph, and works out the events the patch
 * would cause. validate_patch compares the graph version, then sends each operation to the
 * check_operation overload for its type. Each overload looks elements up through one shared
 * PatchValidationView, throws PatchRefusal if a rule is broken, and otherwise records its effect
 * in the view and returns the event. The order of operations therefore matters: an object added by
 * one step can be the endpoint of a relation in the next.
 */
#include "core/state_graph/patch_validation.hpp"

#include <fmt/format.h>

#include <map>
#include <optional>

namespace nyx::state_graph {
namespace {

// Elements as the patch has left them so far: an overlay entry (present, or
// removed when empty) hides the base graph's element.
class PatchValidationView {
 public:
  // Keeps a reference, so the graph must outlive the view and stay unchanged while the view is in
  // use.
  explicit PatchValidationView(const StateGraph& graph) : graph_(graph) {}

  const GraphObject* object(const std::string& id) const { return find(objects_, graph_.objects, id); }
  const GraphRelation* relation(const std::string& id) const {
    return find(relations_, graph_.relations, id);
  }
  void put(GraphObject object) {
    // The key is copied out first so that it doesn't depend on an object that is being moved from.
    std::string id = object.id;
    objects_[std::move(id)] = std::move(object);
  }
  void put(GraphRelation relation) {
    std::string id = relation.id;
    relations_[std::move(id)] = std::move(relation);
  }
  // Stores an empty entry instead of erasing the key; with the key gone, find would fall through
  // to the base graph and the removed object would be back.
  void remove_object(const std::string& id) { objects_[id] = std::nullopt; }
  void remove_relation(const std::string& id) { relations_[id] = std::nullopt; }

  // Looks at the overlay's live relations first, then at base relations the overlay has no entry
  // for. If a patch removes relation `r` and then its source object, `r` has an empty overlay
  // entry, so both loops pass over it and the object can go.
  bool has_relation_at(const std::string& object_id) const {
    auto touches = [&](const GraphRelation& r) { return r.source == object_id || r.target == object_id; };
    for (const auto& [id, r] : relations_) {
      if (r && touches(*r)) return true;
    }
    for (const auto& [id, r] : graph_.relations) {
      if (!relations_.contains(id) && touches(r)) return true;
    }
    return false;
  }

 private:
  template <class Element>
  static const Element* find(const std::map<std::string, std::optional<Element>>& overlay,
                             const std::map<std::string, Element>& base, const std::string& id) {
    // An overlay entry settles the matter even when empty. The pointer returned may lead into the
    // overlay, so it must not be used after a put or removal for the same id.
    if (auto it = overlay.find(id); it != overlay.end()) return it->second ? &*it->second : nullptr;
    auto it = base.find(id);
    return it == base.end() ? nullptr : &it->second;
  }

  const StateGraph& graph_;
  std::map<std::string, std::optional<GraphObject>> objects_;
  std::map<std::string, std::optional<GraphRelation>> relations_;
};

// Carries a refusal from a check_operation overload to validate_patch, which catches it and
// returns the reason as a value.
struct PatchRefusal {
  std::string reason;
};

GraphEvent check_operation(PatchValidationView& view, const op::AddObject& o) {
  if (view.object(o.id)) throw PatchRefusal{fmt::format("object `{}` already exists", o.id)};
  // Versions start at 1, also for an id that an earlier step of the same patch removed.
  view.put(GraphObject{o.id, o.object_type, o.data, 1});
  return ev::ObjectCreated{o.id, o.object_type, o.data};
}

GraphEvent check_operation(PatchValidationView& view, const op::UpdateObject& o) {
  const GraphObject* current = view.object(o.id);
  if (!current) throw PatchRefusal{fmt::format("object `{}` does not exist", o.id)};
  if (current->version != o.expected_version) {
    throw PatchRefusal{fmt::format("object `{}` version conflict: expected {}, current {}", o.id,
                                   o.expected_version, current->version)};
  }
  // With current version 3 and expected version 3, the event carries 4, and a second update of
  // this object in the same patch must expect 4.
  const std::uint64_t version = current->version + 1;
  view.put(GraphObject{o.id, current->object_type, o.data, version});
  return ev::ObjectUpdated{o.id, version, o.data};
}

GraphEvent check_operation(PatchValidationView& view, const op::RemoveObject& o) {
  const GraphObject* current = view.object(o.id);
  if (!current) throw PatchRefusal{fmt::format("object `{}` does not exist", o.id)};
  if (current->version != o.expected_version)
    throw PatchRefusal{fmt::format("object `{}` version conflict", o.id)};
  if (view.has_relation_at(o.id)) throw PatchRefusal{fmt::format("object `{}` still has relations", o.id)};
  // Read before the removal, which may empty the very overlay entry `current` points into.
  const std::uint64_t version = current->version + 1;
  view.remove_object(o.id);
  return ev::ObjectRemoved{o.id, version};
}

GraphEvent check_operation(PatchValidationView& view, const op::AddRelation& o) {
  if (view.relation(o.id)) throw PatchRefusal{fmt::format("relation `{}` already exists", o.id)};
  // Endpoints are looked up through the view, so objects added earlier in the patch count and
  // removed ones don't.
  if (!view.object(o.source) || !view.object(o.target))
    throw PatchRefusal{fmt::format("relation `{}` has a missing endpoint", o.id)};
  view.put(GraphRelation{o.id, o.relation_type, o.source, o.target, o.data, 1});
  return ev::RelationCreated{o.id, o.relation_type, o.source, o.target, o.data};
}

GraphEvent check_operation(PatchValidationView& view, const op::UpdateRelation& o) {
  const GraphRelation* current = view.relation(o.id);
  if (!current) throw PatchRefusal{fmt::format("relation `{}` does not exist", o.id)};
  if (current->version != o.expected_version)
    throw PatchRefusal{fmt::format("relation `{}` version conflict", o.id)};
  const std::uint64_t version = current->version + 1;
  // Only data and version change; type and endpoints are carried over, which is why they need no
  // new endpoint check.
  view.put(GraphRelation{o.id, current->relation_type, current->source, current->target, o.data, version});
  return ev::RelationUpdated{o.id, version, o.data};
}

GraphEvent check_operation(PatchValidationView& view, const op::RemoveRelation& o) {
  const GraphRelation* current = view.relation(o.id);
  if (!current) throw PatchRefusal{fmt::format("relation `{}` does not exist", o.id)};
  if (current->version != o.expected_version)
    throw PatchRefusal{fmt::format("relation `{}` version conflict", o.id)};
  const std::uint64_t version = current->version + 1;
  view.remove_relation(o.id);
  return ev::RelationRemoved{o.id, version};
}

}  // namespace

PatchValidation validate_patch(const StateGraph& graph, const GraphPatch& patch) {
  if (patch.expected_graph_version != graph.version) {
    return fmt::format("graph version conflict: expected {}, current {}", patch.expected_graph_version,
                       graph.version);
  }
  PatchValidationView view(graph);
  std::vector<GraphEvent> events;
  events.reserve(patch.operations.size());
  try {
    for (const auto& operation : patch.operations) {
      // The overload is chosen at compile time for each alternative, so a new operation type needs
      // its own check_operation.
      events.push_back(std::visit([&](const auto& o) { return check_operation(view, o); }, operation));
    }
  } catch (PatchRefusal& refused) {
    // The events gathered so far are dropped: a patch is accepted whole or refused. One with no
    // operations yields an empty list, not a refusal.
    return std::move(refused.reason);
  }
  return events;
}

}  // namespace nyx::state_graph
