/*
 * Reads patches, their operations and lists of typed fields from parsed JSON. A shape names the
 * fields in order; objects are matched by name and arrays by position, and both fill a vector with
 * one slot for each field of the shape. An operation's tag selects the shape, and build_operation
 * then takes the slots by the same positions, so tag names, shapes and switch cases must agree in
 * order. Input that does not fit is reported by throwing.
 */
#include "core/state_graph/field_reader.hpp"

#include <fmt/format.h>

#include "base/json/error.hpp"
#include "base/json/parser.hpp"
#include "base/json/record_reader.hpp"

namespace nyx::state_graph::detail {
namespace {

FieldValue convert_field(FieldKind kind, const Value& v) {
  switch (kind) {
    case FieldKind::text: return json::from_value<std::string>(v);
    case FieldKind::u64: return json::from_value<std::uint64_t>(v);
    case FieldKind::value: return json::from_value<Value>(v);
    // The tag form is fixed here because no form is passed in: operations of a patch nested in a
    // field may be tagged by name or by index.
    case FieldKind::patch: return patch_from_value(v, TagForm::name_or_index);
  }
  return {};
}

// Keeps the order of the shape, so index i of the result is field i, which the readers rely on
// when they fill slot i.
std::vector<std::string_view> names_of(const Shape& shape) {
  std::vector<std::string_view> out;
  out.reserve(shape.fields.size());
  for (const FieldSpec& f : shape.fields) out.push_back(f.name);
  return out;
}

constexpr FieldSpec kAddObject[] = {
    {"id", FieldKind::text}, {"object_type", FieldKind::text}, {"data", FieldKind::value}};
constexpr FieldSpec kUpdate[] = {
    {"id", FieldKind::text}, {"expected_version", FieldKind::u64}, {"data", FieldKind::value}};
constexpr FieldSpec kRemove[] = {{"id", FieldKind::text}, {"expected_version", FieldKind::u64}};
constexpr FieldSpec kAddRelation[] = {{"id", FieldKind::text},
                                      {"relation_type", FieldKind::text},
                                      {"source", FieldKind::text},
                                      {"target", FieldKind::text},
                                      {"data", FieldKind::value}};

constexpr std::string_view kPatchFields[] = {"expected_graph_version", "operations"};

PatchOperation operation_from_value(const Value& v, TagForm form) {
  if (v.is_object()) {
    const Value* tag = json::find_member(v, "op");
    if (!tag) throw json::missing_field("op");
    const std::size_t kind = read_tag(*tag, kOperationNames, form);
    // The tag may stand anywhere in the object. It is left out of the members because no shape
    // lists "op" as a field.
    std::vector<Member> members;
    for (const Member& m : json::members_of(v)) {
      if (m.key != "op") members.push_back(m);
    }
    auto fields = read_named(kOperationShapes[kind], members);
    return build_operation(kind, fields);
  }
  if (v.is_array()) {
    // In array form the tag comes first and the fields follow in shape order: with indices
    // allowed, [2, "a", 5] becomes RemoveObject with id "a" and expected version 5.
    if (v.empty()) throw json::missing_field("op");
    const std::size_t kind = read_tag(v[0], kOperationNames, form);
    std::vector<const Value*> rest;
    for (std::size_t i = 1; i < v.size(); ++i) rest.push_back(&v[i]);
    auto fields = read_positional(kOperationShapes[kind], rest);
    return build_operation(kind, fields);
  }
  throw json::invalid_type(v, "internally tagged enum PatchOperation");
}

std::vector<PatchOperation> operations_from_value(const Value& v, TagForm form) {
  if (!v.is_array()) throw json::invalid_type(v, "a sequence");
  std::vector<PatchOperation> out;
  out.reserve(v.size());
  for (const Value& item : v) out.push_back(operation_from_value(item, form));
  return out;
}

}  // namespace

// The position is the operation's kind number and must match the cases of build_operation. Objects
// and relations share the update and remove field lists, so an edit to either list changes two
// operations.
const Shape kOperationShapes[6] = {
    {"struct variant PatchOperation::AddObject", kAddObject},
    {"struct variant PatchOperation::UpdateObject", kUpdate},
    {"struct variant PatchOperation::RemoveObject", kRemove},
    {"struct variant PatchOperation::AddRelation", kAddRelation},
    {"struct variant PatchOperation::UpdateRelation", kUpdate},
    {"struct variant PatchOperation::RemoveRelation", kRemove},
};

std::vector<FieldValue> read_named(const Shape& shape, std::span<const Member> members) {
  std::vector<FieldValue> out(shape.fields.size());
  const auto names = names_of(shape);
  // Values land in the slot of their field, so the order of members in the JSON does not matter to
  // build_operation.
  json::read_named({shape.expecting, names}, members,
                   [&](std::size_t i, const Value& v) { out[i] = convert_field(shape.fields[i].kind, v); });
  return out;
}

std::vector<FieldValue> read_positional(const Shape& shape, std::span<const Value* const> elements) {
  std::vector<FieldValue> out(shape.fields.size());
  const auto names = names_of(shape);
  json::read_positional({shape.expecting, names}, elements, [&](std::size_t i, const Value& v) {
    out[i] = convert_field(shape.fields[i].kind, v);
  });
  return out;
}

std::size_t read_tag(const Value& tag, std::span<const std::string_view> names, TagForm form) {
  // A number counts as an index only in the form that allows it. With six names 5 is accepted and
  // 6 throws; anything else, negative numbers included, goes to variant_index.
  if (form == TagForm::name_or_index && tag.is_number_unsigned()) {
    const auto index = tag.get<std::uint64_t>();
    if (index < names.size()) return static_cast<std::size_t>(index);
    throw json::invalid_value(tag, fmt::format("variant index 0 <= i < {}", names.size()));
  }
  return json::variant_index(tag, names);
}

GraphPatch patch_from_value(const Value& v, TagForm form) {
  GraphPatch patch;
  if (v.is_object()) {
    // Both members are looked up before either is converted, so a missing one is reported ahead of
    // a bad value in the other. Further members are ignored.
    const Value* version = json::find_member(v, kPatchFields[0]);
    const Value* operations = json::find_member(v, kPatchFields[1]);
    if (!version) throw json::missing_field(kPatchFields[0]);
    if (!operations) throw json::missing_field(kPatchFields[1]);
    patch.expected_graph_version = json::from_value<std::uint64_t>(*version);
    patch.operations = operations_from_value(*operations, form);
    return patch;
  }
  if (v.is_array()) {
    constexpr std::string_view kExpecting = "struct GraphPatch with 2 elements";
    if (v.empty()) throw json::invalid_length(0, kExpecting);
    // Checks run from left to right, so a bad version is reported before a missing second element.
    // [] fails with length 0, [3] with length 1, and [3, [], 0] with length 3 once the operations
    // have been read.
    patch.expected_graph_version = json::from_value<std::uint64_t>(v[0]);
    if (v.size() < 2) throw json::invalid_length(1, kExpecting);
    patch.operations = operations_from_value(v[1], form);
    if (v.size() > 2) throw json::invalid_length(v.size(), "2 elements in sequence");
    return patch;
  }
  throw json::invalid_type(v, "struct GraphPatch");
}

// `f` must come from the shape with the same `kind`, since each slot is taken as the type which
// that shape gave it. For kind 1 these are text, number and value.
PatchOperation build_operation(std::size_t kind, std::vector<FieldValue>& f) {
  switch (kind) {
    case 0: return op::AddObject{take_text(f, 0), take_text(f, 1), take_value(f, 2)};
    case 1: return op::UpdateObject{take_text(f, 0), take_u64(f, 1), take_value(f, 2)};
    case 2: return op::RemoveObject{take_text(f, 0), take_u64(f, 1)};
    case 3:
      return op::AddRelation{take_text(f, 0), take_text(f, 1), take_text(f, 2), take_text(f, 3),
                             take_value(f, 4)};
    case 4: return op::UpdateRelation{take_text(f, 0), take_u64(f, 1), take_value(f, 2)};
    // Stands for kind 5, the last shape in the table.
    default: return op::RemoveRelation{take_text(f, 0), take_u64(f, 1)};
  }
}

}  // namespace nyx::state_graph::detail
