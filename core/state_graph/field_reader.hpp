#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/json/field_reader.hpp"
#include "base/json/parser.hpp"
#include "core/state_graph/types.hpp"

// Reading the fields of one kind of a tagged union (an event, a patch step)
// from its members once the tag has been read (see json::read_named), each
// converted to the kind's field type.
namespace nyx::state_graph::detail {

// How free-form values (data, payloads) are read: a key given twice keeps
// its last value.
inline constexpr json::ParseOptions kFreeFormParse{.duplicates = json::Duplicates::keep_last};

enum class FieldKind : std::uint8_t { text, u64, value, patch };

struct FieldSpec {
  std::string_view name;
  FieldKind kind;
};

struct Shape {
  std::string_view expecting;  // "struct variant GraphEvent::BranchForked"
  std::span<const FieldSpec> fields;
};

using FieldValue = std::variant<std::monostate, std::string, std::uint64_t, Value, GraphPatch>;

using json::Member;

// Failures carry no position (json::Error with line 0).
std::vector<FieldValue> read_named(const Shape& shape, std::span<const Member> members);
std::vector<FieldValue> read_positional(const Shape& shape, std::span<const Value* const> elements);

// Where a tag may be a kind number: only in a patch kept inside a stored event.
enum class TagForm : std::uint8_t { name, name_or_index };

// The kind a tag names among `names`: "variant identifier" expected for a
// non-string, "unknown variant" for another name.
std::size_t read_tag(const Value& tag, std::span<const std::string_view> names, TagForm form);

// A patch read from a value (inside a stored event: kind numbers allowed).
GraphPatch patch_from_value(const Value& v, TagForm form);

// One patch step's fields, the kind known.
PatchOperation build_operation(std::size_t kind, std::vector<FieldValue>& fields);
extern const Shape kOperationShapes[6];

inline std::string take_text(std::vector<FieldValue>& f, std::size_t i) {
  return std::get<std::string>(std::move(f[i]));
}
inline std::uint64_t take_u64(std::vector<FieldValue>& f, std::size_t i) {
  return std::get<std::uint64_t>(f[i]);
}
inline Value take_value(std::vector<FieldValue>& f, std::size_t i) {
  return std::get<Value>(std::move(f[i]));
}
inline GraphPatch take_patch(std::vector<FieldValue>& f, std::size_t i) {
  return std::get<GraphPatch>(std::move(f[i]));
}

}  // namespace nyx::state_graph::detail
