#pragma once

#include <string_view>

#include "base/json/value.hpp"
#include "core/subagent/agent_definition.hpp"

// Reading one agent file: a Markdown file whose YAML front matter describes
// the agent and whose body is its prompt, or a plain YAML file. A mapping
// with a "kind" reads as a worker agent spec, anything else as a full
// definition. Every function throws nyx::Error with the message the loader
// logs.
namespace nyx::subagent::loader {

AgentDefinition parse_agent_md(std::string_view content);
AgentDefinition parse_agent_yaml(std::string_view content);
// `label` names the source in messages: "agent YAML" or "agent frontmatter".
AgentDefinition parse_agent_yaml_value(const json::Value& value, std::string_view label);

}  // namespace nyx::subagent::loader
