/*
 * Reduces the core's agent definitions to the fields the host sees, without touching JavaScript.
 * Definitions are taken by value, so their texts are moved out instead of copied.
 */
#include "sdk/node/options/agent_definition_object.hpp"

#include <utility>

#include "core/subagent/confirmation_inheritance.hpp"

namespace nyx::node {

JsAgentDefinition core_agent_definition_to_js(subagent::AgentDefinition definition) {
  JsAgentDefinition out;
  out.name = std::move(definition.name);
  out.description = std::move(definition.description);
  out.native = definition.native;
  out.hidden = definition.hidden;
  // Only the reference text of the model crosses over; without a model the field stays empty.
  if (definition.model) out.model = definition.model->model_ref();
  out.prompt = std::move(definition.prompt);
  // The host reads the limit as an unsigned 32-bit number: its low 32 bits.
  if (definition.max_steps) out.max_steps = static_cast<std::uint32_t>(*definition.max_steps);
  // The enum value becomes its name as an owned string, since the host type holds text.
  if (definition.confirmation_inheritance)
    out.confirmation_inheritance =
        std::string(subagent::confirmation_inheritance_name(*definition.confirmation_inheritance));
  return out;
}

std::vector<JsAgentDefinition> core_agent_definitions_to_js(
    std::vector<subagent::AgentDefinition> definitions) {
  std::vector<JsAgentDefinition> out;
  out.reserve(definitions.size());
  // The list is this function's own, so each element may be emptied by the move.
  for (auto& definition : definitions) out.push_back(core_agent_definition_to_js(std::move(definition)));
  return out;
}

}  // namespace nyx::node
