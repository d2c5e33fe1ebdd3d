#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/value.hpp"
#include "core/subagent/agent_definition.hpp"

// What the model is shown of the worker agents: one line per agent, sorted by
// name bytes, each description collapsed onto that line. Rebuilt from the
// live catalog on every call. Agent files come from the workspace, so a
// description is cut to a cap (warned once per agent), and agents past the
// catalog's cap are left out, counted on a last line.
namespace nyx::tools::task {

inline constexpr std::size_t kMaxCatalogDescriptionBytes = 1024;
inline constexpr std::size_t kMaxCatalogBytes = 32 * 1024;

// "{base}\n\nAvailable agents (live catalog; use canonical names):\n{catalog}".
std::string delegation_tool_description(std::string_view base,
                                        const std::vector<subagent::AgentDefinition>& agents);
// The "agent" argument: any string, the catalog in its description, the
// names as examples.
json::Value task_agent_parameter_schema(const std::vector<subagent::AgentDefinition>& agents);
// The whole argument object of a task call.
json::Value task_params_schema_for_agents(const std::vector<subagent::AgentDefinition>& agents);

}  // namespace nyx::tools::task
