#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/hitl/auto_approve_confirmation.hpp"
#include "core/hitl/reject_all_confirmation.hpp"
#include "core/permissions/permission_policy.hpp"
#include "core/subagent/confirmation_inheritance.hpp"
#include "core/subagent/model_config.hpp"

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
  // model override stays here. `Config` is the loop's agent::AgentConfig: a
  // template, so the definitions need not include the loop above them.
  template <class Config>
  void apply_to(Config& config) const;

  friend bool operator==(const AgentDefinition&, const AgentDefinition&) = default;
};

// Whether a policy has allow or deny rules (ask rules alone do not count).
bool has_allow_or_deny_rules(const permissions::PermissionPolicy& policy);

template <class Config>
void AgentDefinition::apply_to(Config& config) const {
  if (tool_free) {
    config.tools.clear();
    config.permission_checker = std::make_shared<permissions::PermissionPolicy>();
    config.permission_policy = std::make_shared<const permissions::PermissionPolicy>();
  } else if (!config.permission_checker && has_allow_or_deny_rules(permissions)) {
    config.permission_checker = std::make_shared<permissions::PermissionPolicy>(permissions);
    config.permission_policy = std::make_shared<const permissions::PermissionPolicy>(permissions);
  }
  if (prompt && !config.prompt_slots.extra) config.prompt_slots.extra = prompt;
  if (max_steps && config.max_tool_rounds == 50) config.max_tool_rounds = *max_steps;
  if (!config.confirmation_manager) {
    switch (effective_confirmation().value_or(ConfirmationInheritance::InheritParent)) {
      case ConfirmationInheritance::AutoApprove:
        config.confirmation_manager = std::make_shared<hitl::AutoApproveConfirmation>();
        break;
      case ConfirmationInheritance::DenyOnAsk:
        config.confirmation_manager = std::make_shared<hitl::RejectAllConfirmation>();
        break;
      case ConfirmationInheritance::InheritParent: break;
    }
  }
}

}  // namespace nyx::subagent
