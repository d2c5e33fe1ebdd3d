#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "core/agent_api/session_options.hpp"
#include "core/permissions/permission_policy.hpp"

namespace nyx::agent_api {

// The parts of a worker-agent definition that shape a session's options.
struct AgentDefinitionSettings {
  struct Model {
    std::string name;
    std::optional<std::string> provider;
  };
  std::optional<std::size_t> max_steps;
  permissions::PermissionPolicy permissions;
  std::optional<Model> model;
  std::optional<std::string> prompt;
};

// Fills what the caller left unset: a permission checker copied from a
// policy with deny or allow rules, the tool-round limit from max_steps, the
// model as "provider/name" ("anthropic" when the definition names no
// provider) and the prompt as the extra prompt slot.
SessionOptions apply_agent_definition(SessionOptions options, const AgentDefinitionSettings& definition);

}  // namespace nyx::agent_api
