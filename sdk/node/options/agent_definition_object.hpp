#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/subagent/agent_definition.hpp"

namespace nyx::node {

// An `AgentDefinition` as the host sees it: no permission rules, no other
// flags.
struct JsAgentDefinition {
  std::string name;
  std::string description;
  bool native = false;
  bool hidden = false;
  std::optional<std::string> model;  // the model reference
  std::optional<std::string> prompt;
  std::optional<std::uint32_t> max_steps;
  std::optional<std::string> confirmation_inheritance;  // "auto_approve", "deny_on_ask", "inherit_parent"
};

JsAgentDefinition core_agent_definition_to_js(subagent::AgentDefinition definition);
// A list of the same length, in order.
std::vector<JsAgentDefinition> core_agent_definitions_to_js(
    std::vector<subagent::AgentDefinition> definitions);

}  // namespace nyx::node
