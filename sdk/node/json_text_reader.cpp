#include "sdk/node/json_text_reader.hpp"

#include <cmath>
#include <string>

#include "base/json/parser.hpp"
#include "base/text/utf8.hpp"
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

Napi::Value read_json_text(Napi::Env env, Napi::String text) {
  return module_environment(env).json_reader.Call({text});
}

Napi::FunctionReference engine_json_reader(Napi::Env env) {
  Napi::Object json = env.Global().Get("JSON").As<Napi::Object>();
  return Napi::Persistent(json.Get("parse").As<Napi::Function>());
}

}  // namespace nyx::node
