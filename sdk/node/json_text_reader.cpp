#include "sdk/node/json_text_reader.hpp"

#include <cmath>
#include <string>

#include "base/json/parser.hpp"
#include "base/text/utf8.hpp"
#include "sdk/node/json_to_js.hpp"
#include "sdk/node/module_environment.hpp"

namespace nyx::node {

namespace {

bool exact_at(const json::Value& v, int depth) {
  switch (v.type()) {
    case json::Value::value_t::number_float: return std::isfinite(v.get<double>());
    case json::Value::value_t::string: return text::is_valid_utf8(v.get_ref<const std::string&>());
    case json::Value::value_t::binary:
    case json::Value::value_t::discarded: return false;
    case json::Value::value_t::array:
    case json::Value::value_t::object: break;
    default: return true;
  }
  // The depth json_to_js refuses: its failure stays the answer.
  if (depth + 1 >= json::kRecursionLimit) return false;
  if (v.is_object()) {
    for (const auto& [key, member] : v.items()) {
      if (!text::is_valid_utf8(key) || !exact_at(member, depth + 1)) return false;
    }
    return true;
  }
  for (const auto& element : v) {
    if (!exact_at(element, depth + 1)) return false;
  }
  return true;
}

}  // namespace

bool json_text_is_exact(const json::Value& value) { return exact_at(value, 0); }

bool has_engine_json_reader(Napi::Env env) { return !module_environment(env).json_reader.IsEmpty(); }

Napi::Value json_text_to_js(Napi::Env env, const json::Value& value, Napi::String text) {
  if (value.is_structured() && json_text_is_exact(value)) {
    const Napi::FunctionReference& reader = module_environment(env).json_reader;
    if (!reader.IsEmpty()) return reader.Call({text});
  }
  return json_to_js(env, value);
}

Napi::FunctionReference engine_json_reader(Napi::Env env) {
  // A host may have replaced or wrapped the global before loading the module:
  // what it put there must not shape the objects, so only the engine's own
  // function (its text says so; a wrapper, a bound function or a proxy reads
  // otherwise) is taken.
  try {
    const Napi::Value json = env.Global().Get("JSON");
    if (!json.IsObject()) return {};
    const Napi::Value parse = json.As<Napi::Object>().Get("parse");
    if (!parse.IsFunction() || parse.ToString().Utf8Value() != "function parse() { [native code] }")
      return {};
    return Napi::Persistent(parse.As<Napi::Function>());
  } catch (const Napi::Error&) {
    return {};  // a getter or a toString that throws: not the engine's either
  }
}

}  // namespace nyx::node
