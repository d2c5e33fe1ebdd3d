#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/json/value.hpp"
#include "core/subagent/agent_definition.hpp"

// What the model is shown of the worker agents: one line per agent, sorted by
// name bytes, each description collapsed onto that line. Rebuilt from the
// live catalog on every call.
namespace nyx::tools::task {

// "{base}\n\nAvailable agents (live catalog; use canonical names):\n{catalog}".
std::string delegation_tool_description(std::string_view base,
                                        const std::vector<subagent::AgentDefinition>& agents);
// The "agent" argument: any string, the catalog in its description, the
// names as examples.
json::Value task_agent_parameter_schema(const std::vector<subagent::AgentDefinition>& agents);
// The whole argument object of a task call.
json::Value task_params_schema_for_agents(const std::vector<subagent::AgentDefinition>& agents);

}  // namespace nyx::tools::task
