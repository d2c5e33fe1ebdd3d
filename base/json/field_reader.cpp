/*
 * Pairs the values of a record with its declared fields and hands each to the sink under its field
 * index. The sink may already have run for earlier fields when a failure is thrown, so the caller
 * must discard a partly filled record.
 */
#include "base/json/field_reader.hpp"

#include <fmt/format.h>

#include "base/json/error.hpp"
#include "base/json/parser.hpp"

namespace nyx::json {

std::string with_elements(std::string_view expecting, std::size_t n) {
  return fmt::format("{} with {} element{}", expecting, n, n == 1 ? "" : "s");
}

void read_named(const FieldShape& shape, std::span<const Member> members, const FieldSink& sink) {
  std::vector<bool> seen(shape.names.size());
  for (const Member& m : members) {
    std::size_t i = 0;
    while (i < shape.names.size() && shape.names[i] != m.key) ++i;
    if (i == shape.names.size()) continue;
    // A repeat shows up either as two entries in the list or as the parser's mark on a single one.
    if (seen[i] || is_repeat_mark(*m.value)) throw duplicate_field(m.key);
    seen[i] = true;
    sink(i, *m.value);
  }
  for (std::size_t i = 0; i < shape.names.size(); ++i) {
    if (!seen[i]) throw missing_field(shape.names[i]);
  }
}

void read_positional(const FieldShape& shape, std::span<const Value* const> elements, const FieldSink& sink) {
  const std::size_t n = shape.names.size();
  for (std::size_t i = 0; i < n; ++i) {
    if (i >= elements.size()) throw invalid_length(i, with_elements(shape.expecting, n));
    sink(i, *elements[i]);
  }
  if (elements.size() > n) {
    throw invalid_length(elements.size(), fmt::format("{} element{} in sequence", n, n == 1 ? "" : "s"));
  }
}

// The result borrows keys and values from the object, which must outlive it unchanged.
std::vector<Member> members_of(const Value& object) {
  std::vector<Member> out;
  out.reserve(object.size());
  for (const auto& [k, v] : object.get_ref<const Value::object_t&>()) out.push_back({k, &v});
  return out;
}

}  // namespace nyx::json
