/*
 * Turns JavaScript values into C++ ones with a strict type check first, so Node-API never coerces:
 * the string "5" is refused where a number is wanted. A mismatch goes to wrong_type, which throws.
 */
#include "sdk/node/arguments.hpp"

namespace nyx::node {

namespace {

// Reading the number 5 as a string, for example, gives "Expected a string, found number".
[[noreturn]] void wrong_type(napi_status status, std::string_view expected, const Napi::Value& found) {
  throw JsException(std::string(status_name(status)), std::string("Expected ") + std::string(expected) +
                                                          ", found " + std::string(js_type_name(found)));
}

}  // namespace

std::string_view js_type_name(const Napi::Value& v) {
  switch (v.Type()) {
    case napi_undefined: return "undefined";
    case napi_null: return "null";
    case napi_boolean: return "boolean";
    case napi_number: return "number";
    case napi_string: return "string";
    case napi_symbol: return "symbol";
    case napi_object: return "object";
    case napi_function: return "function";
    case napi_external: return "external";
    case napi_bigint: return "bigint";
  }
  // Reached only by a type outside the cases above; with no `default`, compilers can warn when an
  // enumerator is missing.
  return "unknown";
}

std::string read_string(const Napi::Value& v) {
  if (!v.IsString()) wrong_type(napi_string_expected, "a string", v);
  return v.As<Napi::String>().Utf8Value();
}

double read_number(const Napi::Value& v) {
  if (!v.IsNumber()) wrong_type(napi_number_expected, "a number", v);
  return v.As<Napi::Number>().DoubleValue();
}

std::uint32_t read_u32(const Napi::Value& v) {
  if (!v.IsNumber()) wrong_type(napi_number_expected, "a number", v);
  return v.As<Napi::Number>().Uint32Value();
}

std::int64_t read_i64(const Napi::Value& v) {
  if (!v.IsNumber()) wrong_type(napi_number_expected, "a number", v);
  return v.As<Napi::Number>().Int64Value();
}

bool read_bool(const Napi::Value& v) {
  if (!v.IsBoolean()) wrong_type(napi_boolean_expected, "a boolean", v);
  return v.As<Napi::Boolean>().Value();
}

Napi::Object read_object(const Napi::Value& v) {
  // IsObject also accepts arrays and functions, so both are excluded by name; null has a type of
  // its own and already fails the first test.
  if (!v.IsObject() || v.IsArray() || v.IsFunction()) wrong_type(napi_object_expected, "an object", v);
  return v.As<Napi::Object>();
}

}  // namespace nyx::node
