#pragma once

#include <vector>

#include <napi.h>

#include "sdk/node/options/worker_agent_spec_options.hpp"

namespace nyx::node {

// `name` and `description` required, then kind, hidden, permissions, model,
// prompt, maxSteps, confirmationInheritance.
JsWorkerAgentSpec read_worker_agent_spec(const Napi::Value& v);
// An array of specs, element by element.
std::vector<JsWorkerAgentSpec> read_worker_agent_specs(const Napi::Value& v);

}  // namespace nyx::node
