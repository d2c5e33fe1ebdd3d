/*
 * Reads worker agent specs from JavaScript objects into plain records, singly or as an array.
 * Blank names and unknown kinds pass here; the conversion to the core spec refuses them.
 */
#include "sdk/node/options/worker_agent_spec_js.hpp"

#include "sdk/node/arguments.hpp"
#include "sdk/node/options/permission_policy_js.hpp"

namespace nyx::node {

JsWorkerAgentSpec read_worker_agent_spec(const Napi::Value& v) {
  FieldReader r(read_object(v), "WorkerAgentSpec");
  JsWorkerAgentSpec out;
  out.name = r.required("name", read_string);
  out.description = r.required("description", read_string);
  // Optional fields stay empty when absent, leaving the defaults to the conversion. The reading
  // order decides which failure is reported first.
  out.kind = r.optional("kind", read_string);
  out.hidden = r.optional("hidden", read_bool);
  out.permissions = r.optional("permissions", read_permission_policy);
  out.model = r.optional("model", read_string);
  out.prompt = r.optional("prompt", read_string);
  out.max_steps = r.optional("maxSteps", read_u32);
  out.confirmation_inheritance = r.optional("confirmationInheritance", read_string);
  return out;
}

std::vector<JsWorkerAgentSpec> read_worker_agent_specs(const Napi::Value& v) {
  return read_array(v, read_worker_agent_spec);
}

}  // namespace nyx::node
