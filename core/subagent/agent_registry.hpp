#pragma once

namespace nyx::subagent {

// The catalog of worker agents that delegation picks from; a configuration
// and its copies share one by reference.
class AgentRegistry {
 public:
  virtual ~AgentRegistry() = default;
};

}  // namespace nyx::subagent
