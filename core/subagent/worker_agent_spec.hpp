#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "core/subagent/agent_definition.hpp"
#include "core/subagent/worker_agent_kind.hpp"

namespace nyx::subagent {

// A worker agent as a host or an agent file states it: a kind whose defaults
// fill whatever is left unset. Never native, never tool-free.
struct WorkerAgentSpec {
  std::string name;
  std::string description;
  WorkerAgentKind kind = WorkerAgentKind::Custom;
  bool hidden = false;
  std::optional<permissions::PermissionPolicy> permissions;  // whole, never merged with the kind's
  std::optional<ModelConfig> model;
  std::optional<std::string> prompt;
  std::optional<std::size_t> max_steps;
  std::optional<ConfirmationInheritance> confirmation_inheritance;

  WorkerAgentSpec with_permissions(permissions::PermissionPolicy policy) && {
    permissions = std::move(policy);
    return std::move(*this);
  }

  // Always sets max_steps; the prompt of the kind for Explore, Plan,
  // Verification and Review. The definition's source is the host's.
  AgentDefinition into_agent_definition() &&;
};

}  // namespace nyx::subagent
