/*
 * Writes graph elements, patches and diffs as compact JSON straight into a caller's string,
 * without building a value tree first. Elements have free functions that take the parts, and the
 * append_json members forward to them, so hashing and output share one text. Patches can also be
 * turned into a value tree, and that path has to name the same members as the text path. Every
 * writer appends and leaves what the string already holds, which lets them nest.
 */
#include "core/state_graph/types.hpp"

namespace nyx::state_graph {

// The order id, type, data, version is part of the format: the structural hash is taken over these
// bytes, so moving or renaming a key changes every state hash.
void append_object_json(std::string& out, const std::string& id, const std::string& object_type,
                        const Value& data, std::uint64_t version) {
  out += "{\"id\":";
  text::string(out, id);
  out += ",\"type\":";
  text::string(out, object_type);
  out += ",\"data\":";
  text::value(out, data);
  out += ",\"version\":";
  text::u64(out, version);
  out += '}';
}

// Bound by the same rule as the object text, with source and target between type and data.
void append_relation_json(std::string& out, const std::string& id, const std::string& relation_type,
                          const std::string& source, const std::string& target, const Value& data,
                          std::uint64_t version) {
  out += "{\"id\":";
  text::string(out, id);
  out += ",\"type\":";
  text::string(out, relation_type);
  out += ",\"source\":";
  text::string(out, source);
  out += ",\"target\":";
  text::string(out, target);
  out += ",\"data\":";
  text::value(out, data);
  out += ",\"version\":";
  text::u64(out, version);
  out += '}';
}

void GraphObject::append_json(std::string& out) const {
  append_object_json(out, id, object_type, data, version);
}

void GraphRelation::append_json(std::string& out) const {
  append_relation_json(out, id, relation_type, source, target, data, version);
}

namespace {

// Starts with a comma, so some member must already stand in the object. The name is written
// without escaping and has to be plain text; only the value goes through the JSON writer.
void op_field(std::string& out, std::string_view name, const std::string& s) {
  out += ",\"";
  out += name;
  out += "\":";
  text::string(out, s);
}

void op_field(std::string& out, std::string_view name, std::uint64_t v) {
  out += ",\"";
  out += name;
  out += "\":";
  text::u64(out, v);
}

void op_field(std::string& out, std::string_view name, const Value& v) {
  out += ",\"";
  out += name;
  out += "\":";
  text::value(out, v);
}

void append_operation(std::string& out, const PatchOperation& operation) {
  out += "{\"op\":\"";
  // The name is looked up by variant index, so kOperationNames and PatchOperation must keep the
  // same order.
  out += kOperationNames[operation.index()];
  out += '"';
  std::visit(
      [&out](const auto& o) {
        using T = std::decay_t<decltype(o)>;
        // Every alternative has an id, so it is written outside the type branches.
        op_field(out, "id", o.id);
        if constexpr (std::is_same_v<T, op::AddObject>) {
          op_field(out, "object_type", o.object_type);
          op_field(out, "data", o.data);
        } else if constexpr (std::is_same_v<T, op::AddRelation>) {
          op_field(out, "relation_type", o.relation_type);
          op_field(out, "source", o.source);
          op_field(out, "target", o.target);
          op_field(out, "data", o.data);
        } else if constexpr (std::is_same_v<T, op::UpdateObject> || std::is_same_v<T, op::UpdateRelation>) {
          op_field(out, "expected_version", o.expected_version);
          op_field(out, "data", o.data);
        } else {
          // Only the two removals get here: they carry an expected version and no data. A new
          // alternative would also land here unless it gets a branch of its own.
          op_field(out, "expected_version", o.expected_version);
        }
      },
      operation);
  out += '}';
}

// Mirrors append_operation branch by branch. A member added to one must be added to the other, or
// the text and the tree of a patch differ.
Value operation_value(const PatchOperation& operation) {
  Value v = Value::object();
  v["op"] = kOperationNames[operation.index()];
  std::visit(
      [&v](const auto& o) {
        using T = std::decay_t<decltype(o)>;
        v["id"] = o.id;
        if constexpr (std::is_same_v<T, op::AddObject>) {
          v["object_type"] = o.object_type;
          v["data"] = o.data;
        } else if constexpr (std::is_same_v<T, op::AddRelation>) {
          v["relation_type"] = o.relation_type;
          v["source"] = o.source;
          v["target"] = o.target;
          v["data"] = o.data;
        } else if constexpr (std::is_same_v<T, op::UpdateObject> || std::is_same_v<T, op::UpdateRelation>) {
          v["expected_version"] = o.expected_version;
          v["data"] = o.data;
        } else {
          v["expected_version"] = o.expected_version;
        }
      },
      operation);
  return v;
}

// `first` drops the leading comma for the list that opens the object. An empty list is still
// written, as [].
template <class Element>
void append_element_list(std::string& out, std::string_view name, const std::vector<Element>& items,
                         bool first = false) {
  if (!first) out += ',';
  out += '"';
  out += name;
  out += "\":[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ',';
    items[i].append_json(out);
  }
  out += ']';
}

// Each pair becomes a two-element array, before then after, so one changed element gives
// [[before,after]].
template <class Element>
void append_element_pairs(std::string& out, std::string_view name,
                          const std::vector<std::pair<Element, Element>>& items) {
  out += ",\"";
  out += name;
  out += "\":[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ',';
    out += '[';
    items[i].first.append_json(out);
    out += ',';
    items[i].second.append_json(out);
    out += ']';
  }
  out += ']';
}

}  // namespace

// The operations keep their order in the vector, and a patch without any gives an empty array.
void GraphPatch::append_json(std::string& out) const {
  out += "{\"expected_graph_version\":";
  text::u64(out, expected_graph_version);
  out += ",\"operations\":[";
  for (std::size_t i = 0; i < operations.size(); ++i) {
    if (i) out += ',';
    append_operation(out, operations[i]);
  }
  out += "]}";
}

Value GraphPatch::to_value() const {
  Value ops = Value::array();
  for (const auto& o : operations) ops.push_back(operation_value(o));
  Value v = Value::object();
  v["expected_graph_version"] = expected_graph_version;
  // The finished array is moved in, which spares a copy of all operation data.
  v["operations"] = std::move(ops);
  return v;
}

void GraphDiff::append_json(std::string& out) const {
  out += '{';
  // Passes true because nothing stands before it but the brace; another member placed ahead of it
  // would have to take that over.
  append_element_list(out, "objects_added", objects_added, true);
  append_element_list(out, "objects_removed", objects_removed);
  append_element_pairs(out, "objects_changed", objects_changed);
  append_element_list(out, "relations_added", relations_added);
  append_element_list(out, "relations_removed", relations_removed);
  append_element_pairs(out, "relations_changed", relations_changed);
  out += '}';
}

// The qualification is needed: inside the class the plain name finds this member, which takes no
// argument, and hides the namespace's template.
std::string GraphDiff::to_json() const { return state_graph::to_json(*this); }

}  // namespace nyx::state_graph
