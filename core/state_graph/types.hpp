/*
 * Defines the elements of a state graph, the operations of a patch on it and the diff between two
 * graphs, each with its compact JSON text and its equality. Elements carry a version; updates and
 * removals name the version they expect, and a patch names the graph version it expects. The types
 * only hold and write these numbers, and comparing them with a graph is left to the code that
 * applies a patch. Types that hold a Value compare it through same_json, and the containers build
 * their equality on that.
 */
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/state_graph/json_text.hpp"

namespace nyx::state_graph {

// An element's text from its parts, without building the element: the hash
// of an update writes the element as it will be.
void append_object_json(std::string& out, const std::string& id, const std::string& object_type,
                        const Value& data, std::uint64_t version);
// Takes the parts for the same reason as the object form; source and target are both strings, so
// swapped arguments compile and give a different hash.
void append_relation_json(std::string& out, const std::string& id, const std::string& relation_type,
                          const std::string& source, const std::string& target, const Value& data,
                          std::uint64_t version);

// A node of the graph. The id is stored in the element as well as being the key it is found by,
// and the hash reads the stored one, so the two must agree.
struct GraphObject {
  std::string id;
  std::string object_type;
  Value data;
  // Counts from 1, the number the structural hash assumes for an object just created.
  std::uint64_t version = 1;

  // {"id":…,"type":…,"data":…,"version":…}
  void append_json(std::string& out) const;
  // Written out because data is compared by same_json and not by its own operator; a new field
  // must be added here by hand or differences in it go unnoticed.
  friend bool operator==(const GraphObject& a, const GraphObject& b) {
    return a.id == b.id && a.object_type == b.object_type && a.version == b.version &&
           same_json(a.data, b.data);
  }
};

// An edge between two elements, named by the ids in source and target. The type holds no check
// that those ids exist.
struct GraphRelation {
  std::string id;
  std::string relation_type;
  std::string source;
  std::string target;
  Value data;
  std::uint64_t version = 1;

  // {"id":…,"type":…,"source":…,"target":…,"data":…,"version":…}
  void append_json(std::string& out) const;
  // Direction counts: relations with source and target exchanged are not equal.
  friend bool operator==(const GraphRelation& a, const GraphRelation& b) {
    return a.id == b.id && a.relation_type == b.relation_type && a.source == b.source &&
           a.target == b.target && a.version == b.version && same_json(a.data, b.data);
  }
};

namespace op {

// Has no expected version, since there is no earlier element whose version could be named.
struct AddObject {
  std::string id;
  std::string object_type;
  Value data;
  friend bool operator==(const AddObject& a, const AddObject& b) {
    return a.id == b.id && a.object_type == b.object_type && same_json(a.data, b.data);
  }
};
// Carries no object type: the update names the id, the version it was made against and the data.
struct UpdateObject {
  std::string id;
  // The default 0 lies below the 1 that elements start with, so a sender has to fill it in to name
  // a fresh element.
  std::uint64_t expected_version = 0;
  Value data;
  friend bool operator==(const UpdateObject& a, const UpdateObject& b) {
    return a.id == b.id && a.expected_version == b.expected_version && same_json(a.data, b.data);
  }
};
struct RemoveObject {
  std::string id;
  std::uint64_t expected_version = 0;
  // Can be defaulted, as there is no Value among the fields.
  friend bool operator==(const RemoveObject&, const RemoveObject&) = default;
};
// Gives both endpoints, which UpdateRelation lacks: the operation for an existing relation has no
// field to move it to other elements.
struct AddRelation {
  std::string id;
  std::string relation_type;
  std::string source;
  std::string target;
  Value data;
  friend bool operator==(const AddRelation& a, const AddRelation& b) {
    return a.id == b.id && a.relation_type == b.relation_type && a.source == b.source &&
           a.target == b.target && same_json(a.data, b.data);
  }
};
// Same fields as UpdateObject but a type of its own, because the variant's index is what tells the
// kinds apart.
struct UpdateRelation {
  std::string id;
  std::uint64_t expected_version = 0;
  Value data;
  friend bool operator==(const UpdateRelation& a, const UpdateRelation& b) {
    return a.id == b.id && a.expected_version == b.expected_version && same_json(a.data, b.data);
  }
};
struct RemoveRelation {
  std::string id;
  std::uint64_t expected_version = 0;
  friend bool operator==(const RemoveRelation&, const RemoveRelation&) = default;
};

}  // namespace op

// One step of a patch; the alternative's index is the step's kind number.
using PatchOperation = std::variant<op::AddObject, op::UpdateObject, op::RemoveObject, op::AddRelation,
                                    op::UpdateRelation, op::RemoveRelation>;

// The "op" names, in kind order.
inline constexpr std::string_view kOperationNames[] = {"add_object",   "update_object",   "remove_object",
                                                       "add_relation", "update_relation", "remove_relation"};

// A list of operations made against one graph version, kept in the order they were given.
struct GraphPatch {
  std::uint64_t expected_graph_version = 0;
  std::vector<PatchOperation> operations;

  // {"expected_graph_version":…,"operations":[{"op":…,…},…]}
  void append_json(std::string& out) const;
  // The same members as a value tree (keys then in ascending order).
  Value to_value() const;
  // Compares the variants by index and then by the operation's own equality, so data inside a
  // patch also goes through same_json. Order of operations counts.
  friend bool operator==(const GraphPatch&, const GraphPatch&) = default;
};

using ObjectPair = std::pair<GraphObject, GraphObject>;
using RelationPair = std::pair<GraphRelation, GraphRelation>;

// Differences between two graphs, with added, removed and changed elements kept apart. A changed
// element is held whole in both states, not as a list of fields.
struct GraphDiff {
  std::vector<GraphObject> objects_added;
  std::vector<GraphObject> objects_removed;
  std::vector<ObjectPair> objects_changed;  // before, after
  std::vector<GraphRelation> relations_added;
  std::vector<GraphRelation> relations_removed;
  std::vector<RelationPair> relations_changed;

  // A list added to the struct must be added here too, or a diff holding only that list would pass
  // for empty.
  bool empty() const {
    return objects_added.empty() && objects_removed.empty() && objects_changed.empty() &&
           relations_added.empty() && relations_removed.empty() && relations_changed.empty();
  }
  void append_json(std::string& out) const;
  std::string to_json() const;
  friend bool operator==(const GraphDiff&, const GraphDiff&) = default;
};

// Shared by the writers: an element's compact text on its own.
template <class Element>
std::string to_json(const Element& e) {
  // Works for any type with append_json. The 128 bytes are only a starting size, and longer text
  // grows the string.
  std::string out;
  out.reserve(128);
  e.append_json(out);
  return out;
}

}  // namespace nyx::state_graph
