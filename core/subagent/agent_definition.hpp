#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "core/permissions/permission_policy.hpp"
#include "core/subagent/confirmation_inheritance.hpp"
#include "core/subagent/model_config.hpp"

namespace nyx::agent {
struct AgentConfig;
}

namespace nyx::subagent {

// Where a definition came from. Files under the workspace (often a foreign
// repository's) may shape an agent but never grant it rights of their own.
enum class DefinitionSource : std::uint8_t { BuiltIn, Host, AgentFile, WorkspaceFile };

// One worker agent as the catalog holds it; a plain value, copied out of the
// registry. `AgentDefinition{name, description}` is a new definition: not
// native, visible, an enabled ask-by-default policy without rules, nothing
// else set.
struct AgentDefinition {
  std::string name;
  std::string description;
  bool native = false;
  bool hidden = false;  // left out of list_visible only
  permissions::PermissionPolicy permissions;
  std::optional<ModelConfig> model;
  std::optional<std::string> prompt;
  std::optional<std::size_t> max_steps;
  bool tool_free = false;
  std::optional<ConfirmationInheritance> confirmation_inheritance;
  DefinitionSource source = DefinitionSource::Host;

  AgentDefinition with_model(ModelConfig m) && {
    model = std::move(m);
    return std::move(*this);
  }

  // The confirmation stance a child of this agent takes. Unset means
  // auto-approval when the policy has allow or deny rules. A workspace file
  // cannot approve on its own: its auto-approval, written or implied, counts
  // as inherit-parent.
  std::optional<ConfirmationInheritance> effective_confirmation() const;

  // Writes the agent into a child run's configuration: tools and checker
  // (tool-free agents get none and an ask-everything policy), the policy as
  // checker when it has allow or deny rules and the configuration has no
  // checker yet, the prompt as extra prompt text, the step limit when the
  // configuration keeps the default 50, and the confirmation stance (an
  // approving or a rejecting provider) when it has no provider yet. The
  // model override stays here.
  void apply_to(agent::AgentConfig& config) const;

  friend bool operator==(const AgentDefinition&, const AgentDefinition&) = default;
};

// Whether a policy has allow or deny rules (ask rules alone do not count).
bool has_allow_or_deny_rules(const permissions::PermissionPolicy& policy);

}  // namespace nyx::subagent
