/*
 * Turns parsed JSON values into range-checked numbers, record fields and enum indexes, and throws
 * an Error naming what was expected when a value does not fit. The readers in `detail` serve
 * from_value, which RecordReader's typed getters call on what find returns. A RecordReader checks
 * the value's shape once, at construction; later lookups go by name in an object and by declared
 * position in an array.
 */
#include "base/json/record_reader.hpp"

#include <fmt/format.h>

#include <limits>
#include <stdexcept>
#include <utility>

#include "base/numeric/narrow_float.hpp"

namespace nyx::json {
namespace detail {

// The unsigned case is tested first, so that a number above the int64 maximum is compared as a
// uint64 and not read as signed.
std::uint64_t read_unsigned(const Value& v, std::uint64_t max, std::string_view expected) {
  if (v.is_number_unsigned()) {
    auto n = v.get<std::uint64_t>();
    if (n > max) throw invalid_value(v, expected);
    return n;
  }
  if (v.is_number_integer()) {
    // A signed integer built in memory may still be non-negative.
    auto n = v.get<std::int64_t>();
    // The sign is tested before the cast: -5 as a uint64 is 18446744073709551611, which would pass
    // the u64 limit.
    if (n < 0 || static_cast<std::uint64_t>(n) > max) throw invalid_value(v, expected);
    return static_cast<std::uint64_t>(n);
  }
  throw invalid_type(v, expected);
}

std::int64_t read_signed(const Value& v, std::int64_t min, std::int64_t max, std::string_view expected) {
  if (v.is_number_unsigned()) {
    auto n = v.get<std::uint64_t>();
    // `max` must not be negative, or this cast would make it a huge limit. For i64,
    // 9223372036854775808 stops here instead of wrapping to a negative number below.
    if (n > static_cast<std::uint64_t>(max)) throw invalid_value(v, expected);
    return static_cast<std::int64_t>(n);
  }
  if (v.is_number_integer()) {
    auto n = v.get<std::int64_t>();
    if (n < min || n > max) throw invalid_value(v, expected);
    return n;
  }
  throw invalid_type(v, expected);
}

float read_float(const Value& v, std::string_view expected) {
  double d = read_double(v, expected);
  // Beyond the float range the narrowing gives an infinity, as the reader of
  // the stored texts does (a plain cast would be undefined there).
  return numeric::narrow_to_float(d);
}

double read_double(const Value& v, std::string_view expected) {
  if (v.is_number_float()) return v.get<double>();
  if (v.is_number_unsigned()) return static_cast<double>(v.get<std::uint64_t>());
  if (v.is_number_integer()) return static_cast<double>(v.get<std::int64_t>());
  throw invalid_type(v, expected);
}

}  // namespace detail

const Value* find_member(const Value& object, std::string_view name) {
  const auto& members = object.get_ref<const Value::object_t&>();
  auto it = members.find(name);
  if (it == members.end()) return nullptr;
  if (is_repeat_mark(it->second)) throw duplicate_field(name);
  return &it->second;
}

Value* find_member(Value& object, std::string_view name) {
  // as_const picks the const overload; without it this function would call itself without end.
  return const_cast<Value*>(find_member(std::as_const(object), name));
}

// Marks are looked for among the members of each object, so `v` itself is not tested; find_member
// does that for a field.
void refuse_repeat_marks(const Value& v) {
  if (v.is_object()) {
    for (const auto& [k, item] : v.get_ref<const Value::object_t&>()) {
      if (is_repeat_mark(item)) throw duplicate_field(k);
      refuse_repeat_marks(item);
    }
  } else if (v.is_array()) {
    for (const auto& item : v.get_ref<const Value::array_t&>()) refuse_repeat_marks(item);
  }
}

// The reader keeps a reference to `value`, which must therefore outlive it. A too long array fails
// here; a short one is left to the getters, since the fields it lacks may have a fallback.
RecordReader::RecordReader(const Value& value, std::string_view expecting,
                           std::span<const std::string_view> fields, Form form)
    : value_(value), expecting_(expecting), fields_(fields) {
  if (value.is_object()) return;
  if (value.is_array() && form == Form::object_or_sequence) {
    if (value.size() > fields.size()) throw invalid_length(value.size(), "fewer elements in array");
    return;
  }
  throw invalid_type(value, expecting);
}

std::size_t RecordReader::index_of(std::string_view name) const {
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    if (fields_[i] == name) return i;
  }
  // An undeclared name is a mistake in the calling code, not in the input, hence a logic_error and
  // not an Error.
  throw std::logic_error(fmt::format("field `{}` is not declared for {}", name, expecting_));
}

const Value* RecordReader::find(std::string_view name) const {
  if (value_.is_object()) return find_member(value_, name);
  std::size_t i = index_of(name);
  return i < value_.size() ? &value_[i] : nullptr;
}

Error RecordReader::absent(std::string_view name) const {
  if (value_.is_object()) return missing_field(name);
  std::size_t n = fields_.size();
  // The length reported is the position of the field asked for: with four declared fields, a
  // missing third one gives 2.
  return invalid_length(index_of(name),
                        fmt::format("{} with {} element{}", expecting_, n, n == 1 ? "" : "s"));
}

void RecordReader::deny_unknown_fields() const {
  if (!value_.is_object()) return;
  for (const auto& [k, v] : value_.get_ref<const Value::object_t&>()) {
    bool known = false;
    for (auto f : fields_) known = known || f == k;
    if (!known) throw unknown_field(k, fields_);
  }
}

std::size_t variant_index(const Value& tag, std::span<const std::string_view> variants) {
  if (!tag.is_string()) throw invalid_type(tag, "variant identifier");
  const auto& name = tag.get_ref<const std::string&>();
  for (std::size_t i = 0; i < variants.size(); ++i) {
    if (variants[i] == name) return i;
  }
  throw unknown_variant(name, variants);
}

std::size_t read_unit_variant(const Value& value, std::span<const std::string_view> variants) {
  if (value.is_string()) return variant_index(value, variants);
  if (!value.is_object()) throw invalid_type(value, "string or map");
  // This also keeps begin() below from being dereferenced on an empty object.
  if (value.size() != 1) throw invalid_value(value, "map with a single key");
  const auto& [name, inner] = *value.get_ref<const Value::object_t&>().begin();
  std::size_t i = variant_index(Value(name), variants);
  // Tested before the null check so that a repeated key is reported as such and not as a wrong
  // type.
  if (is_repeat_mark(inner)) throw duplicate_field(name);
  if (!inner.is_null()) throw invalid_type(inner, "unit");
  return i;
}

}  // namespace nyx::json
