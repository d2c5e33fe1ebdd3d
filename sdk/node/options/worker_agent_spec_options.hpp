#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/subagent/worker_agent_spec.hpp"
#include "sdk/node/options/permission_policy_options.hpp"

namespace nyx::node {

// A `WorkerAgentSpec` object as read from JavaScript.
struct JsWorkerAgentSpec {
  std::string name;
  std::string description;
  std::optional<std::string> kind;  // "custom" when absent
  std::optional<bool> hidden;
  std::optional<JsPermissionPolicy> permissions;
  std::optional<std::string> model;  // "provider/model" or a bare model name
  std::optional<std::string> prompt;
  std::optional<std::uint32_t> max_steps;
  std::optional<std::string> confirmation_inheritance;  // one of the three names, exactly
};

// The core spec; name and description kept as given. Throws JsException
// ("GenericFailure") for a blank name or description, an unknown kind, a bad
// permission policy or an unknown confirmation inheritance.
subagent::WorkerAgentSpec js_worker_agent_spec_to_core(JsWorkerAgentSpec spec);
// Element by element; the first failing spec fails the whole list.
std::vector<subagent::WorkerAgentSpec> js_worker_agent_specs_to_core(std::vector<JsWorkerAgentSpec> specs);

}  // namespace nyx::node
