/*
 * Merges an agent definition into session options, with each value the caller has set taking
 * precedence.
 */
#include "core/agent_api/agent_definition_options.hpp"

#include <memory>
#include <utility>

namespace nyx::agent_api {

SessionOptions apply_agent_definition(SessionOptions options, const subagent::AgentDefinition& definition) {
  const auto& policy = definition.permissions;
  // A policy of ask rules alone would only add prompts; it is not applied.
  if (!options.permission_checker && (!policy.deny.empty() || !policy.allow.empty())) {
    // The checker owns a copy of the whole policy, ask rules included.
    options.permission_checker = std::make_shared<permissions::PermissionPolicy>(policy);
  }
  if (!options.max_tool_rounds) options.max_tool_rounds = definition.max_steps;
  if (!options.model && definition.model) {
    // A model "sonnet" without a provider becomes "anthropic/sonnet".
    options.model = definition.model->provider.value_or("anthropic") + "/" + definition.model->model;
  }
  if (definition.prompt) {
    if (!options.prompt_slots) options.prompt_slots.emplace();
    // Slots are filled singly, so a role the caller set survives beside the added prompt.
    if (!options.prompt_slots->extra) options.prompt_slots->extra = *definition.prompt;
  }
  return options;
}

}  // namespace nyx::agent_api
