#pragma once

#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/subagent/agent_definition.hpp"

namespace nyx::subagent {

// The catalog of worker agents of one session, shared by handle between the
// session, its delegation tools and the task executor. Starts with the
// built-in agents; later registrations replace same-named entries. Every
// read hands out copies, in no particular order. Any thread may call it; the
// lock is held only for the map operation.
class AgentRegistry {
 public:
  AgentRegistry();
  virtual ~AgentRegistry() = default;

  // Stores the definition under its name, replacing any entry of that name;
  // warns when a workspace file replaces a built-in agent.
  void register_agent(AgentDefinition definition);

  virtual std::vector<AgentDefinition> list() const;
  // The agents that are not hidden.
  virtual std::vector<AgentDefinition> list_visible() const;
  // The exact name first, then its canonical form (canonical_agent_name).
  virtual std::optional<AgentDefinition> get(std::string_view name) const;

 private:
  mutable std::shared_mutex mutex_;
  std::unordered_map<std::string, AgentDefinition> agents_;
};

}  // namespace nyx::subagent
