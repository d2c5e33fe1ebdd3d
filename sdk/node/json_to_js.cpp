/*
 * Builds a JavaScript value from a JSON value by recursive descent. Scalars return straight from
 * the type switch, while arrays and objects leave it for the depth check and then convert each
 * child one level deeper before attaching it. The choice between rounding and BigInt is passed
 * down unchanged, so it holds for the whole tree.
 */
#include "sdk/node/json_to_js.hpp"

#include <cstdint>
#include <string>

#include "base/json/parser.hpp"
#include "sdk/node/js_failure.hpp"
#include "sdk/node/object_builder.hpp"

namespace nyx::node {

namespace {

// This is 2^53 - 1. Above it neighbouring integers can share one double: 9007199254740993 rounds
// to 9007199254740992.
constexpr std::uint64_t kMaxSafeInteger = 9007199254740991;

Napi::Value json_to_js_at(Napi::Env env, const json::Value& v, LargeIntegers large, int depth) {
  switch (v.type()) {
    case json::Value::value_t::null:
    case json::Value::value_t::discarded:  // neither is ever read from JSON text
    case json::Value::value_t::binary: return env.Null();
    case json::Value::value_t::boolean: return Napi::Boolean::New(env, v.get<bool>());
    // Unsigned values have their own case because those above 2^63 - 1 do not fit the signed type.
    case json::Value::value_t::number_unsigned: {
      const auto n = v.get<std::uint64_t>();
      if (large == LargeIntegers::BigInt && n > kMaxSafeInteger) return Napi::BigInt::New(env, n);
      return Napi::Number::New(env, static_cast<double>(n));
    }
    case json::Value::value_t::number_integer: {
      const auto n = v.get<std::int64_t>();
      // The limit is cast to signed before it is negated; negating the unsigned constant would
      // wrap to a huge positive number.
      const bool safe =
          n >= -static_cast<std::int64_t>(kMaxSafeInteger) && n <= static_cast<std::int64_t>(kMaxSafeInteger);
      if (large == LargeIntegers::BigInt && !safe) return Napi::BigInt::New(env, n);
      return Napi::Number::New(env, static_cast<double>(n));
    }
    // Stays a Number even in BigInt mode, however large or whole it is, since only the integer
    // types are checked against the limit.
    case json::Value::value_t::number_float: return Napi::Number::New(env, v.get<double>());
    case json::Value::value_t::string: return Napi::String::New(env, v.get_ref<const std::string&>());
    case json::Value::value_t::array:
    case json::Value::value_t::object: break;
  }
  // The same bound as the reader's, so a value parsed from text always converts.
  if (depth + 1 >= json::kRecursionLimit) {
    throw JsException(std::string(kGenericFailure), "JSON value nests too deeply to convert to JavaScript");
  }
  if (v.is_object()) {
    // Defined, not assigned: a "__proto__" key becomes an own member, as
    // JSON.parse makes it, instead of replacing the object's prototype.
    ObjectBuilder out(env);
    for (const auto& [key, member] : v.items()) out.add(key, json_to_js_at(env, member, large, depth + 1));
    return out.build();
  }
  auto out = Napi::Array::New(env, v.size());
  std::uint32_t i = 0;
  for (const auto& element : v) out.Set(i++, json_to_js_at(env, element, large, depth + 1));
  return out;
}

}  // namespace

Napi::Value json_to_js(Napi::Env env, const json::Value& value, LargeIntegers large_integers) {
  // The root counts as depth 0, as in js_to_json, so a value nested shallowly enough for that
  // conversion also passes the depth check here.
  return json_to_js_at(env, value, large_integers, 0);
}

}  // namespace nyx::node
