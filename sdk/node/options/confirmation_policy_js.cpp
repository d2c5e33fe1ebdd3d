/*
 * Reads a confirmation policy from a JavaScript object; the time-out action and lanes stay raw
 * text here and are parsed when the policy is converted for the core.
 */
#include "sdk/node/options/confirmation_policy_js.hpp"

#include "sdk/node/arguments.hpp"
#include "sdk/node/options/string_list_js.hpp"

namespace nyx::node {

JsConfirmationPolicy read_confirmation_policy(const Napi::Value& v) {
  FieldReader r(read_object(v), "ConfirmationPolicy");
  JsConfirmationPolicy out;
  out.enabled = r.optional("enabled", read_bool);
  out.default_timeout_ms = r.optional("defaultTimeoutMs", read_u32);
  out.timeout_action = r.optional("timeoutAction", read_string);
  out.yolo_lanes = r.optional("yoloLanes", read_string_list);
  return out;
}

}  // namespace nyx::node
