#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json/error.hpp"
#include "base/json/field_reader.hpp"
#include "base/json/parser.hpp"
#include "base/json/record_reader.hpp"
#include "base/json/text_cursor.hpp"
#include "base/json/value.hpp"

// Reading records straight from their text with a TextCursor, so that every
// failure, a mapping failure too, names where reading stopped: a field's
// failure after its value (before it for a container where a scalar is due),
// a duplicate after its key, a missing field at the closing brace.
namespace nyx::json {

// Members a record skips are plain values: a key given twice keeps the last.
inline constexpr ParseOptions kSkipParse{.duplicates = Duplicates::keep_last};

// A scalar field read where it stands with from_value<T>'s rules.
template <class T>
T read_scalar(TextCursor& c, std::string_view expected) {
  const Value v = c.scalar(expected);
  try {
    return from_value<T>(v);
  } catch (const Error& e) {
    c.fail_here(e);
  }
}

// A variant tag read where it stands: a string naming one of `names`.
std::size_t read_variant_tag(TextCursor& c, std::span<const std::string_view> names);

// `map()` over what was just read, inside a container closed by `closer`:
// its failure is placed once the closer has been consumed (see settle).
template <class F>
auto map_settled(TextCursor& c, char closer, F&& map) -> decltype(map()) {
  try {
    return map();
  } catch (const Error& e) {
    c.settle(closer);
    c.fail_here(e);
  }
}

// Reads field `index` with the cursor after its colon or at its element.
using FieldAt = std::function<void(std::size_t index)>;

// At '{': members in text order, a known one read by `read`, unknown ones
// skipped, a field given twice refused at its key. After the closing brace
// the first absent field in declared order that `optional` does not mark
// fails with "missing field `x`". The cursor ends after the brace.
void read_object_fields(TextCursor& c, std::span<const std::string_view> names, const FieldAt& read,
                        std::span<const bool> optional = {});

// At '[': the `n` field values in declared order; too few fail at the closing
// bracket ("invalid length {i}, expected {expecting} with {n} elements"),
// more with "trailing characters".
void read_sequence_fields(TextCursor& c, std::string_view expecting, std::size_t n, const FieldAt& read);

// An internally tagged object: the tag read where it stands, the other
// members kept in text order for the kind's fields to be read from once the
// object has been read whole.
struct TaggedMembers {
  std::size_t kind = 0;
  std::vector<std::pair<std::string, Value>> members;

  std::vector<Member> view() const;
};

// At '{': the member `tag_key` may stand anywhere; without it the object
// fails at its closing brace with "missing field", given twice at its key
// with "duplicate field". Each other member is parsed with `options_for(key)`.
TaggedMembers read_tagged_object(TextCursor& c, std::string_view tag_key,
                                 std::span<const std::string_view> names,
                                 const std::function<ParseOptions(std::string_view key)>& options_for);

// The same kept as a sequence: the tag its first element, the others in order.
struct TaggedElements {
  std::size_t kind = 0;
  std::vector<Value> elements;

  std::vector<const Value*> view() const;
};

// At '[': an empty sequence fails at its closing bracket with "missing field
// `{tag_key}`"; element `i` after the tag is parsed with `options_for(kind, i)`.
TaggedElements read_tagged_sequence(
    TextCursor& c, std::string_view tag_key, std::span<const std::string_view> names,
    const std::function<ParseOptions(std::size_t kind, std::size_t index)>& options_for);

}  // namespace nyx::json
