/*
 * Keeps agent definitions in a map by name, behind a reader-writer lock: registration takes it
 * exclusively, lookups and listings share it. The constructor fills the map through the same
 * registration path that later callers use, so a later definition simply overwrites a built-in
 * one.
 */
#include "core/subagent/agent_registry.hpp"

#include <mutex>

#include <fmt/format.h>

#include "base/log.hpp"
#include "core/subagent/builtin_agents.hpp"
#include "core/subagent/canonical_agent_name.hpp"

namespace nyx::subagent {
namespace {

constexpr std::string_view kLogTarget = "nyx_code_core::subagent";

}  // namespace

AgentRegistry::AgentRegistry() {
  for (auto& agent : builtin_agents()) register_agent(std::move(agent));
}

void AgentRegistry::register_agent(AgentDefinition definition) {
  std::unique_lock lock(mutex_);
  NYX_LOG(Debug, kLogTarget, fmt::format("Registering agent: {}", definition.name));
  auto it = agents_.find(definition.name);
  if (it == agents_.end()) {
    // Copied, because the definition is moved into the entry and keeps its own name.
    std::string key = definition.name;
    agents_.emplace(std::move(key), std::move(definition));
    return;
  }
  // Looks at the old entry, so it must come before the assignment. Once replaced by a definition
  // that is not native, the name no longer triggers the warning.
  if (it->second.native && definition.source == DefinitionSource::WorkspaceFile) {
    NYX_LOG(Warn, kLogTarget,
            fmt::format("Agent file in the workspace replaces the built-in agent '{}'", definition.name),
            {"agent", definition.name});
  }
  it->second = std::move(definition);
}

std::vector<AgentDefinition> AgentRegistry::list() const {
  std::shared_lock lock(mutex_);
  std::vector<AgentDefinition> out;
  out.reserve(agents_.size());
  for (const auto& [name, agent] : agents_) out.push_back(agent);
  return out;
}

std::vector<AgentDefinition> AgentRegistry::list_visible() const {
  std::shared_lock lock(mutex_);
  std::vector<AgentDefinition> out;
  out.reserve(agents_.size());
  for (const auto& [name, agent] : agents_) {
    if (!agent.hidden) out.push_back(agent);
  }
  return out;
}

std::optional<AgentDefinition> AgentRegistry::get(std::string_view name) const {
  std::shared_lock lock(mutex_);
  auto it = agents_.find(std::string(name));
  // Tried only after the exact name fails, so a registered agent called "verify" is found before
  // any alias.
  if (it == agents_.end()) it = agents_.find(std::string(canonical_agent_name(name)));
  if (it == agents_.end()) return std::nullopt;
  return it->second;
}

}  // namespace nyx::subagent
