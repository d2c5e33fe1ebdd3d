/*
 * Converts a worker spec into an agent definition, consuming the spec and filling unset
 * permissions, step limit and prompt from its kind.
 */
#include "core/subagent/worker_agent_spec.hpp"

#include <utility>

namespace nyx::subagent {

AgentDefinition WorkerAgentSpec::into_agent_definition() && {
  AgentDefinition d{std::move(name), std::move(description)};
  d.permissions = permissions ? std::move(*permissions) : default_permissions(kind);
  d.max_steps = max_steps ? *max_steps : default_max_steps(kind);
  d.hidden = hidden;
  if (model) d.model = std::move(model);
  d.prompt = prompt ? std::move(prompt) : default_prompt(kind);
  // No kind default exists, so unset stays unset.
  d.confirmation_inheritance = confirmation_inheritance;
  return d;
}

}  // namespace nyx::subagent
