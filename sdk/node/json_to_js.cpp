#include "sdk/node/json_to_js.hpp"

#include <string>

#include "base/json/parser.hpp"
#include "sdk/node/js_failure.hpp"

namespace nyx::node {

namespace {

Napi::Value json_to_js_at(Napi::Env env, const json::Value& v, int depth) {
  switch (v.type()) {
    case json::Value::value_t::null:
    case json::Value::value_t::discarded:  // neither is ever read from JSON text
    case json::Value::value_t::binary: return env.Null();
    case json::Value::value_t::boolean: return Napi::Boolean::New(env, v.get<bool>());
    case json::Value::value_t::number_unsigned:
      return Napi::Number::New(env, static_cast<double>(v.get<std::uint64_t>()));
    case json::Value::value_t::number_integer:
      return Napi::Number::New(env, static_cast<double>(v.get<std::int64_t>()));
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
    auto out = Napi::Object::New(env);
    // Defined, not assigned: a "__proto__" key becomes an own member, as
    // JSON.parse makes it, instead of replacing the object's prototype.
    for (const auto& [key, member] : v.items()) {
      out.DefineProperty(Napi::PropertyDescriptor::Value(key, json_to_js_at(env, member, depth + 1),
                                                         napi_default_jsproperty));
    }
    return out;
  }
  auto out = Napi::Array::New(env, v.size());
  std::uint32_t i = 0;
  for (const auto& element : v) out.Set(i++, json_to_js_at(env, element, depth + 1));
  return out;
}

}  // namespace

Napi::Value json_to_js(Napi::Env env, const json::Value& value) { return json_to_js_at(env, value, 0); }

}  // namespace nyx::node
