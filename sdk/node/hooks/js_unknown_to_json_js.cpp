/*
 * Turns an arbitrary JavaScript value into JSON by recursive descent, under two limits: a budget
 * shared by the whole tree and a cap on depth.
 */
#include "sdk/node/hooks/js_unknown_to_json_js.hpp"

#include <cmath>
#include <string>

#include "sdk/node/js_failure.hpp"
#include "sdk/node/js_to_json.hpp"

namespace nyx::node {

namespace {

constexpr int kMaxUnknownDepth = 128;

json::Value unknown_to_json_at(Napi::Value value, int depth, JsValueBudget& budget) {
  budget.take();
  // The outermost value is at depth 0, so depth 128 still converts and 129 throws. This also ends
  // the recursion on a cycle, unless the budget runs out first.
  if (depth > kMaxUnknownDepth) {
    throw JsException(std::string(kGenericFailure), "value nested deeper than 128 levels (or holds a cycle)");
  }
  switch (value.Type()) {
    case napi_boolean: return value.As<Napi::Boolean>().Value();
    case napi_number: {
      const double n = value.As<Napi::Number>().DoubleValue();
      // JSON has no form for NaN or the infinities.
      if (!std::isfinite(n)) return 0;
      return n;
    }
    case napi_string: return value.As<Napi::String>().Utf8Value();
    case napi_object: {
      if (value.IsArray()) {
        auto array = value.As<Napi::Array>();
        json::Value out = json::Value::array();
        // Goes by index up to the length, so a hole reads as undefined and becomes null, and later
        // elements keep their positions.
        for (std::uint32_t i = 0; i < array.Length(); ++i)
          out.push_back(unknown_to_json_at(array.Get(i), depth + 1, budget));
        return out;
      }
      auto object = value.As<Napi::Object>();
      napi_value names = nullptr;
      napi_status status = napi_get_property_names(object.Env(), object, &names);
      // Listing keys can run JavaScript, such as a proxy trap, so it can fail with an exception
      // pending, which this error carries on.
      if (status != napi_ok) throw Napi::Error::New(object.Env());
      auto keys = Napi::Array(object.Env(), names);
      json::Value out = json::Value::object();
      for (std::uint32_t i = 0; i < keys.Length(); ++i) {
        Napi::Value key = keys.Get(i);
        std::string name = key.ToString().Utf8Value();
        out[name] = unknown_to_json_at(object.Get(key), depth + 1, budget);
      }
      return out;
    }
    default: return nullptr;
  }
}

}  // namespace

json::Value js_unknown_to_json(Napi::Value value) {
  JsValueBudget budget{std::string(kGenericFailure)};
  return unknown_to_json_at(value, 0, budget);
}

}  // namespace nyx::node
