/*
 * Reads a permission policy object without judging it. An absent field stays unset, so that
 * js_permission_policy_to_core can supply the default and check the decision word.
 */
#include "sdk/node/options/permission_policy_js.hpp"

#include "sdk/node/arguments.hpp"
#include "sdk/node/options/string_list_js.hpp"

namespace nyx::node {

JsPermissionPolicy read_permission_policy(const Napi::Value& v) {
  FieldReader r(read_object(v), "PermissionPolicy");
  JsPermissionPolicy out;
  out.deny = r.optional("deny", read_string_list);
  out.allow = r.optional("allow", read_string_list);
  out.ask = r.optional("ask", read_string_list);
  out.default_decision = r.optional("defaultDecision", read_string);
  out.enabled = r.optional("enabled", read_bool);
  return out;
}

}  // namespace nyx::node
