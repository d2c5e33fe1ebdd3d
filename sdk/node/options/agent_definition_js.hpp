#pragma once

#include <vector>

#include <napi.h>

#include "sdk/node/options/agent_definition_object.hpp"

namespace nyx::node {

// A new plain object: name, description, native, hidden, then model, prompt,
// maxSteps and confirmationInheritance only when the definition has them.
Napi::Object write_agent_definition(Napi::Env env, const JsAgentDefinition& definition);
// An array of the same length, in order.
Napi::Array write_agent_definitions(Napi::Env env, const std::vector<JsAgentDefinition>& definitions);

}  // namespace nyx::node
