#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

#include "base/json/value.hpp"

// Matching the members of one record, already parsed, to its fields by the
// rules of a stream reader: in the named form known fields once each, in the
// order given, all required, unknown members skipped; in the positional form
// the field values in declared order. Each field value goes to the sink as
// it is met, so the first failure in text order is the one reported.
namespace nyx::json {

struct FieldShape {
  std::string_view expecting;               // "struct variant Foo::Bar"
  std::span<const std::string_view> names;  // in declared order
};

struct Member {
  std::string_view key;
  const Value* value;  // a repeat mark for a key given more than once
};

// Field `index` has the value given; the sink converts it and may throw.
using FieldSink = std::function<void(std::size_t index, const Value& value)>;

// Failures carry no position: "duplicate field `x`", "missing field `x`".
void read_named(const FieldShape& shape, std::span<const Member> members, const FieldSink& sink);
// "invalid length {i}, expected {expecting} with {n} elements" for too few,
// "invalid length {given}, expected {n} elements in sequence" for too many.
void read_positional(const FieldShape& shape, std::span<const Value* const> elements, const FieldSink& sink);

// The members of a parsed object, in key order.
std::vector<Member> members_of(const Value& object);

// "{expecting} with {n} element(s)": how a too short sequence is named.
std::string with_elements(std::string_view expecting, std::size_t n);

}  // namespace nyx::json
