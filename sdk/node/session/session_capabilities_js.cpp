// What the host adds to a live session's tools.

#include "core/agent_api/agent_session.hpp"
#include "core/agent_api/capability_facade.hpp"
#include "sdk/node/native_method.hpp"
#include "sdk/node/session/session_groups_js.hpp"

namespace nyx::node {

namespace {

// Takes no argument from the host and runs synchronously, so undefined is returned only once the
// registration call has come back.
Napi::Value session_register_dynamic_workflow_runtime(const Napi::CallbackInfo& info) {
  auto& session = kSessionClass.unwrap_this(info);
  agent_api::register_dynamic_workflow_runtime(*session);
  return info.Env().Undefined();
}

}  // namespace

// Appends to a table shared with the other groups, so it must not clear or replace what is already
// there.
void session_capabilities_group(std::vector<napi_property_descriptor>& p) {
  p.push_back(method_property("registerDynamicWorkflowRuntime",
                              js_method<session_register_dynamic_workflow_runtime>));
}

}  // namespace nyx::node
