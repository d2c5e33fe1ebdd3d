#pragma once

// Readers of JavaScript arguments and option objects. A value of the wrong
// JavaScript type fails with a JsException carrying the matching Node-API
// status; a missing required field fails with "Missing field `x`"
// ("InvalidArg"); a field that fails to convert gets " on Type.field"
// appended at each level of nesting, innermost first.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <napi.h>

#include "sdk/node/js_error.hpp"

namespace nyx::node {

std::string read_string(const Napi::Value& v);
double read_number(const Napi::Value& v);
// The low 32 bits of the number, fraction dropped (-1 reads 4294967295).
std::uint32_t read_u32(const Napi::Value& v);
// Node-API's integer reading: fraction dropped, NaN and infinities 0.
std::int64_t read_i64(const Napi::Value& v);
bool read_bool(const Napi::Value& v);
Napi::Object read_object(const Napi::Value& v);

// The JavaScript type of a value as messages name it: "undefined", "null",
// "boolean", "number", "string", "symbol", "object", "function", "bigint".
std::string_view js_type_name(const Napi::Value& v);

// The most elements read_array takes: an array may claim a length of
// billions at little cost to whoever made it.
inline constexpr std::uint32_t kMaxArrayElements = 1'000'000;

// An array read element by element; the first failing element fails it, and
// so does a length over kMaxArrayElements.
template <class F>
auto read_array(const Napi::Value& v, F read_element) {
  if (!v.IsArray())
    throw JsException(std::string(status_name(napi_array_expected)),
                      std::string("Expected an array, found ") + std::string(js_type_name(v)));
  auto array = v.As<Napi::Array>();
  const std::uint32_t length = array.Length();
  if (length > kMaxArrayElements)
    throw JsException(std::string(kInvalidArg),
                      "Array is too long (more than " + std::to_string(kMaxArrayElements) + " elements)");
  std::vector<std::decay_t<decltype(read_element(Napi::Value()))>> out;
  out.reserve(std::min<std::uint32_t>(length, 1024));
  for (std::uint32_t i = 0; i < length; ++i) out.push_back(read_element(array.Get(i)));
  return out;
}

// An argument that may be left out: undefined and null are absent.
inline bool argument_absent(const Napi::Value& v) { return v.IsUndefined() || v.IsNull(); }

template <class F>
auto read_optional_argument(const Napi::Value& v, F read)
    -> std::optional<std::decay_t<decltype(read(Napi::Value()))>> {
  if (argument_absent(v)) return std::nullopt;
  return read(v);
}

// Reads the fields of one option object by name, in the order asked.
class FieldReader {
 public:
  FieldReader(Napi::Object object, std::string_view type_name) : object_(object), type_(type_name) {}

  template <class F>
  auto required(const char* name, F read) {
    Napi::Value v = object_.Get(name);
    if (v.IsUndefined())
      throw JsException(std::string(kInvalidArg), std::string("Missing field `") + name + "`");
    return convert(name, v, read);
  }

  // Absent when the property reads undefined; null is converted like any value.
  template <class F>
  auto optional(const char* name, F read) -> std::optional<decltype(read(Napi::Value()))> {
    Napi::Value v = object_.Get(name);
    if (v.IsUndefined()) return std::nullopt;
    return convert(name, v, read);
  }

 private:
  template <class F>
  auto convert(const char* name, const Napi::Value& v, F& read) {
    try {
      return read(v);
    } catch (JsException& e) {
      e.append(std::string(" on ") + type_ + "." + name);
      throw;
    }
  }

  Napi::Object object_;
  std::string type_;
};

// A parameter taking a string or an object: tried as a string, then as the
// object; neither fails with "Value is non of these types `String`, `{type}`, ".
template <class F>
auto read_string_or(const Napi::Value& v, std::string_view object_type, F read_object_value)
    -> std::variant<std::string, decltype(read_object_value(Napi::Object()))> {
  if (v.IsString()) return read_string(v);
  if (v.IsObject() && !v.IsArray() && !v.IsFunction()) return read_object_value(v.As<Napi::Object>());
  throw JsException(std::string(kInvalidArg), std::string("Value is non of these types `String`, `") +
                                                  std::string(object_type) + "`, ");
}

}  // namespace nyx::node
