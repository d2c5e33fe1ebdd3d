/*
 * Reads the automatic delegation options from a JavaScript object, leaving absent fields empty so
 * that the conversion to the core settings can choose their defaults.
 */
#include "sdk/node/options/auto_delegation_js.hpp"

#include "sdk/node/arguments.hpp"

namespace nyx::node {

JsAutoDelegationOptions read_auto_delegation_options(const Napi::Value& v) {
  FieldReader r(read_object(v), "AutoDelegationOptions");
  JsAutoDelegationOptions out;
  out.enabled = r.optional("enabled", read_bool);
  out.auto_parallel = r.optional("autoParallel", read_bool);
  out.min_confidence = r.optional("minConfidence", read_number);
  out.max_tasks = r.optional("maxTasks", read_u32);
  return out;
}

}  // namespace nyx::node
