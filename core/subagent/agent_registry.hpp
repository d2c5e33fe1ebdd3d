#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nyx::subagent {

// A worker agent as delegation sees it.
struct AgentDefinition {
  std::string name;  // unique within a registry, case-sensitive
  std::string description;
  bool hidden = false;  // reachable by name only, never picked by scoring

  friend bool operator==(const AgentDefinition&, const AgentDefinition&) = default;
};

// The catalog of worker agents that delegation picks from; a configuration
// and its copies share one by reference. Every listing hands out copies.
class AgentRegistry {
 public:
  virtual ~AgentRegistry() = default;

  virtual std::vector<AgentDefinition> list() const = 0;
  // The agents that are not hidden, in listing order.
  virtual std::vector<AgentDefinition> list_visible() const = 0;
  virtual std::optional<AgentDefinition> get(std::string_view name) const = 0;
};

}  // namespace nyx::subagent
