/*
 * Applies events to a graph held in memory, compares two graphs and writes a graph as JSON text.
 * For each kind that touches the graph, apply runs its checks before its first write and then
 * falls out of the switch to the one place that raises the graph version. diff runs the same merge
 * over objects and over relations. legacy_state_hash hashes the very text append_json writes, so
 * changing that text changes the hash.
 */
#include "core/state_graph/graph.hpp"

#include <fmt/format.h>

#include <set>

#include "base/encoding/sha256.hpp"
#include "core/state_graph/replay_error.hpp"

namespace nyx::state_graph {
namespace {

// Callers go on to use the iterator they looked up with no else branch, which is sound only
// because this call throws and does not return.
[[noreturn]] void refuse_event(std::string reason) { throw ReplayError::invalid_mutation(std::move(reason)); }

bool has_relation_at(const StateGraph& g, const std::string& object_id) {
  for (const auto& [_, r] : g.relations) {
    if (r.source == object_id || r.target == object_id) return true;
  }
  return false;
}

// Collects the ids of both maps in a set, so an id is handled once and the results come out in id
// order. With before {a, b} and after {b, c}, a is removed, c is added, and b is listed as a
// (before, after) pair only if its two elements differ.
template <class Element>
void diff_maps(const std::map<std::string, Element>& before, const std::map<std::string, Element>& after,
               std::vector<Element>& added, std::vector<Element>& removed,
               std::vector<std::pair<Element, Element>>& changed) {
  std::set<std::string> ids;
  for (const auto& [id, _] : before) ids.insert(id);
  for (const auto& [id, _] : after) ids.insert(id);
  for (const auto& id : ids) {
    auto b = before.find(id);
    auto a = after.find(id);
    // The id came from one of the two maps, so if before lacks it, after must hold it and a can be
    // dereferenced.
    if (b == before.end()) {
      added.push_back(a->second);
    } else if (a == after.end()) {
      removed.push_back(b->second);
    } else if (!(a->second == b->second)) {
      changed.emplace_back(b->second, a->second);
    }
  }
}

}  // namespace

bool StateGraph::apply(const GraphEvent& event) {
  // The case numbers are positions in the GraphEvent variant. If its kinds were reordered,
  // std::get would throw std::bad_variant_access on a mismatched case.
  switch (event.index()) {
    case 1: {
      const auto& e = std::get<ev::ObjectCreated>(event);
      if (objects.contains(e.id)) refuse_event(fmt::format("object `{}` already exists", e.id));
      // A new object starts at version 1, so its first update or removal must carry 2.
      objects.emplace(e.id, GraphObject{e.id, e.object_type, e.data, 1});
      break;
    }
    case 2: {
      const auto& e = std::get<ev::ObjectUpdated>(event);
      auto it = objects.find(e.id);
      if (it == objects.end()) refuse_event(fmt::format("object `{}` does not exist", e.id));
      if (e.version != it->second.version + 1) {
        refuse_event(
            fmt::format("object `{}` version jumped from {} to {}", e.id, it->second.version, e.version));
      }
      it->second.version = e.version;
      it->second.data = e.data;
      break;
    }
    case 3: {
      const auto& e = std::get<ev::ObjectRemoved>(event);
      auto it = objects.find(e.id);
      if (it == objects.end()) refuse_event(fmt::format("object `{}` does not exist", e.id));
      if (e.version != it->second.version + 1)
        refuse_event(fmt::format("object `{}` removal version is stale", e.id));
      // Together with the endpoint check on creating a relation, this keeps apply from leaving a
      // relation that points at no object.
      if (has_relation_at(*this, e.id)) refuse_event(fmt::format("object `{}` still has relations", e.id));
      objects.erase(it);
      break;
    }
    case 4: {
      const auto& e = std::get<ev::RelationCreated>(event);
      if (relations.contains(e.id)) refuse_event(fmt::format("relation `{}` already exists", e.id));
      if (!objects.contains(e.source) || !objects.contains(e.target)) {
        refuse_event(fmt::format("relation `{}` has a missing endpoint", e.id));
      }
      relations.emplace(e.id, GraphRelation{e.id, e.relation_type, e.source, e.target, e.data, 1});
      break;
    }
    case 5: {
      const auto& e = std::get<ev::RelationUpdated>(event);
      auto it = relations.find(e.id);
      if (it == relations.end()) refuse_event(fmt::format("relation `{}` does not exist", e.id));
      if (e.version != it->second.version + 1)
        refuse_event(fmt::format("relation `{}` version is stale", e.id));
      it->second.version = e.version;
      it->second.data = e.data;
      break;
    }
    case 6: {
      const auto& e = std::get<ev::RelationRemoved>(event);
      auto it = relations.find(e.id);
      if (it == relations.end()) refuse_event(fmt::format("relation `{}` does not exist", e.id));
      if (e.version != it->second.version + 1)
        refuse_event(fmt::format("relation `{}` removal version is stale", e.id));
      relations.erase(it);
      break;
    }
    // Returns before the increment below, so the graph version counts only changes to the graph.
    default: return false;
  }
  ++version;
  return true;
}

GraphDiff StateGraph::diff(const StateGraph& after) const {
  GraphDiff d;
  diff_maps(objects, after.objects, d.objects_added, d.objects_removed, d.objects_changed);
  diff_maps(relations, after.relations, d.relations_added, d.relations_removed, d.relations_changed);
  return d;
}

void StateGraph::append_json(std::string& out) const {
  out += "{\"version\":";
  text::u64(out, version);
  out += ",\"objects\":{";
  bool first = true;
  for (const auto& [id, o] : objects) {
    if (!first) out += ',';
    first = false;
    text::string(out, id);
    out += ':';
    o.append_json(out);
  }
  out += "},\"relations\":{";
  // Without this reset the first relation would get a leading comma whenever there are objects.
  first = true;
  for (const auto& [id, r] : relations) {
    if (!first) out += ',';
    first = false;
    text::string(out, id);
    out += ':';
    r.append_json(out);
  }
  out += "}}";
}

std::string StateGraph::to_json() const { return state_graph::to_json(*this); }

std::string StateGraph::legacy_state_hash() const { return encoding::sha256_hex(to_json()); }

}  // namespace nyx::state_graph
