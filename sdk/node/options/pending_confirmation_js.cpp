#include "sdk/node/options/pending_confirmation_js.hpp"

namespace nyx::node {

namespace {

// The value JSON.parse gives for the arguments' text: the host sees them as
// it would any JSON it read.
Napi::Value pending_args_value(Napi::Env env, const json::Value& args) {
  Napi::Function parse = env.Global().Get("JSON").As<Napi::Object>().Get("parse").As<Napi::Function>();
  return parse.Call(
      {Napi::String::New(env, args.dump(-1, ' ', false, json::Value::error_handler_t::replace))});
}

}  // namespace

Napi::Object write_pending_confirmation(Napi::Env env, const PendingConfirmation& pending) {
  Napi::Object out = Napi::Object::New(env);
  out.Set("toolId", pending.tool_id);
  out.Set("toolName", pending.tool_name);
  out.Set("args", pending_args_value(env, pending.args));
  out.Set("remainingMs", Napi::Number::New(env, static_cast<double>(pending.remaining_ms)));
  return out;
}

}  // namespace nyx::node
