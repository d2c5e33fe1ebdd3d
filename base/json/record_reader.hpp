#pragma once

#include <concepts>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/json/error.hpp"
#include "base/json/parser.hpp"
#include "base/json/value.hpp"

namespace nyx::json {

// A record reads itself from a parsed value:
//   static Foo from_json(const json::Value& v);   // usually through RecordReader
template <class T>
concept ReadableRecord = requires(const Value& v) {
  { T::from_json(v) } -> std::convertible_to<T>;
};

namespace detail {
std::uint64_t read_unsigned(const Value& v, std::uint64_t max, std::string_view expected);
std::int64_t read_signed(const Value& v, std::int64_t min, std::int64_t max, std::string_view expected);
double read_double(const Value& v, std::string_view expected);
float read_float(const Value& v, std::string_view expected);

template <class I>
constexpr std::string_view integer_name() {
  constexpr bool s = std::is_signed_v<I>;
  switch (sizeof(I)) {
    case 1: return s ? "i8" : "u8";
    case 2: return s ? "i16" : "u16";
    case 4: return s ? "i32" : "u32";
    default: return s ? "i64" : "u64";
  }
}

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
template <class T>
struct is_vector : std::false_type {};
template <class T>
struct is_vector<std::vector<T>> : std::true_type {};
template <class T>
struct is_string_map : std::false_type {};
template <class T>
struct is_string_map<std::map<std::string, T>> : std::true_type {};
}  // namespace detail

// The member `name` of an object, or nullptr when absent. A member given more
// than once (a repeat mark, see Duplicates::refuse_when_read) fails with
// "duplicate field `x`".
const Value* find_member(const Value& object, std::string_view name);
Value* find_member(Value& object, std::string_view name);

// Fails with "duplicate field `x`" when a repeat mark stands anywhere inside
// `v`: a plain value read from a record keeps no member that was given twice.
void refuse_repeat_marks(const Value& v);

// Converts a parsed value to a typed field with the reader's rules:
//   - integers need a JSON integer within range: a float (2.5, 3.0, 1e3) or a
//     non-number is "invalid type: floating point `3.0`, expected u32", a
//     value out of range "invalid value: integer `-1`, expected u32";
//   - f64/f32 accept integers and floats;
//   - bool needs a boolean ("a boolean"), std::string a string ("a string");
//   - std::optional<T>: null is absent, anything else a T;
//   - std::vector<T>: an array ("a sequence"); std::map<std::string, T>: an
//     object ("a map");
//   - Value: any value, null included;
//   - a ReadableRecord: T::from_json.
template <class T>
T from_value(const Value& v) {
  if constexpr (std::same_as<T, Value>) {
    refuse_repeat_marks(v);
    return v;
  } else if constexpr (std::same_as<T, bool>) {
    if (!v.is_boolean()) throw invalid_type(v, "a boolean");
    return v.get<bool>();
  } else if constexpr (std::same_as<T, std::string>) {
    if (!v.is_string()) throw invalid_type(v, "a string");
    return v.get_ref<const std::string&>();
  } else if constexpr (std::integral<T>) {
    constexpr auto name = detail::integer_name<T>();
    if constexpr (std::is_signed_v<T>) {
      return static_cast<T>(
          detail::read_signed(v, std::numeric_limits<T>::min(), std::numeric_limits<T>::max(), name));
    } else {
      return static_cast<T>(detail::read_unsigned(v, std::numeric_limits<T>::max(), name));
    }
  } else if constexpr (std::same_as<T, double>) {
    return detail::read_double(v, "f64");
  } else if constexpr (std::same_as<T, float>) {
    return detail::read_float(v, "f32");
  } else if constexpr (detail::is_optional<T>::value) {
    if (v.is_null()) return std::nullopt;
    return from_value<typename T::value_type>(v);
  } else if constexpr (ReadableRecord<T>) {
    return T::from_json(v);
  } else if constexpr (detail::is_vector<T>::value) {
    if (!v.is_array()) throw invalid_type(v, "a sequence");
    T out;
    out.reserve(v.size());
    for (const auto& item : v) out.push_back(from_value<typename T::value_type>(item));
    return out;
  } else if constexpr (detail::is_string_map<T>::value) {
    if (!v.is_object()) throw invalid_type(v, "a map");
    T out;
    for (const auto& [k, item] : v.items()) {
      if (is_repeat_mark(item)) throw duplicate_field(k);
      out.emplace(k, from_value<typename T::mapped_type>(item));
    }
    return out;
  } else {
    static_assert(sizeof(T) == 0, "no JSON reading rule for this type");
  }
}

// Parses `text` (see parse; kRecordParse for a stored record's text) and maps
// it with from_value<T>.
template <class T>
T from_text(std::string_view text, ParseOptions options = {}) {
  return from_value<T>(parse(text, options));
}

// Reads the fields of one record from a parsed value, as every record's
// from_json does:
//
//   static constexpr std::string_view kFields[] = {"id", "weight", "note"};
//   Foo Foo::from_json(const json::Value& v) {
//     json::RecordReader r(v, "struct Foo", kFields, json::Form::object_or_sequence);
//     return Foo{r.required<std::string>("id"), r.defaulted<float>("weight", 1.0f),
//                r.optional<std::string>("note")};
//   }
//
// Object form: members in any order; names not among `fields` are skipped
// (or refused by deny_unknown_fields). Sequence form, where the caller
// allows it: an array of the field values in declared order.
//
// Fields are looked at in the order the record asks for them, so a record
// that asks in declared order names the first missing required field. A key
// given twice is refused by parse, or, in text parsed with kRecordParse,
// here when the record asks for that field ("duplicate field `x`").
enum class Form : std::uint8_t { object, object_or_sequence };

class RecordReader {
 public:
  // `expecting` names the record in messages ("struct Foo"); `fields` lists
  // every field name in declared order and must outlive the reader.
  RecordReader(const Value& value, std::string_view expecting, std::span<const std::string_view> fields,
               Form form = Form::object);

  bool is_sequence() const { return value_.is_array(); }
  const Value& value() const { return value_; }

  // The field's value, or nullptr when the key (or the array element) is
  // absent; a field given twice fails with "duplicate field `x`".
  const Value* find(std::string_view name) const;

  // Absent: "missing field `x`" (object) or "invalid length {i}, expected
  // struct Foo with {n} elements" (sequence).
  template <class T>
  T required(std::string_view name) const {
    const Value* v = find(name);
    if (!v) throw absent(name);
    return from_value<T>(*v);
  }

  // Absent or null: std::nullopt. In the sequence form the element must be
  // there (null for absent).
  template <class T>
  std::optional<T> optional(std::string_view name) const {
    const Value* v = find(name);
    if (!v) {
      if (is_sequence()) throw absent(name);
      return std::nullopt;
    }
    if (v->is_null()) return std::nullopt;
    return from_value<T>(*v);
  }

  // Absent (also a sequence that ends before the field): `fallback`. Null is
  // an invalid type unless T is a std::optional.
  template <class T>
  T defaulted(std::string_view name, T fallback) const {
    const Value* v = find(name);
    if (!v) return fallback;
    return from_value<T>(*v);
  }

  // Object form: the first member whose name is not a field fails with
  // "unknown field `x`, expected one of `a`, `b`, `c`".
  void deny_unknown_fields() const;

 private:
  std::size_t index_of(std::string_view name) const;
  Error absent(std::string_view name) const;

  const Value& value_;
  std::string_view expecting_;
  std::span<const std::string_view> fields_;
};

// The index in `variants` of a unit variant, read from a string or from an
// object with that string as its only key and null as its value
// ({"passed": null}). Failures: "unknown variant `x`, expected ...",
// "invalid type: integer `1`, expected string or map", "invalid value: map,
// expected map with a single key", "invalid type: ..., expected unit".
std::size_t read_unit_variant(const Value& value, std::span<const std::string_view> variants);

// The index in `variants` of a variant tag (the "type" member of an
// internally tagged enum): a string naming one of them. Failures: "invalid
// type: ..., expected variant identifier", "unknown variant `x`, expected ...".
std::size_t variant_index(const Value& tag, std::span<const std::string_view> variants);

}  // namespace nyx::json
