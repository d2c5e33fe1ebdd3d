/*
 * Builds the JavaScript object that shows the host a tool call awaiting confirmation.
 */
#include "sdk/node/options/pending_confirmation_js.hpp"

#include "sdk/node/json_to_js.hpp"

namespace nyx::node {

Napi::Object write_pending_confirmation(Napi::Env env, const PendingConfirmation& pending) {
  Napi::Object out = Napi::Object::New(env);
  out.Set("toolId", pending.tool_id);
  out.Set("toolName", pending.tool_name);
  out.Set("args", json_to_js(env, pending.args));
  // JavaScript numbers are doubles, exact for whole numbers only up to 2^53.
  out.Set("remainingMs", Napi::Number::New(env, static_cast<double>(pending.remaining_ms)));
  return out;
}

}  // namespace nyx::node
