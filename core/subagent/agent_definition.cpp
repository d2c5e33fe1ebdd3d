#include "core/subagent/agent_definition.hpp"

#include <memory>

#include "core/agent/agent_config.hpp"
#include "core/hitl/auto_approve_confirmation.hpp"
#include "core/hitl/reject_all_confirmation.hpp"

namespace nyx::subagent {

bool has_allow_or_deny_rules(const permissions::PermissionPolicy& policy) {
  return !policy.deny.empty() || !policy.allow.empty();
}

std::optional<ConfirmationInheritance> AgentDefinition::effective_confirmation() const {
  std::optional<ConfirmationInheritance> stance = confirmation_inheritance;
  if (!stance && has_allow_or_deny_rules(permissions)) stance = ConfirmationInheritance::AutoApprove;
  if (source == DefinitionSource::WorkspaceFile && stance == ConfirmationInheritance::AutoApprove) {
    stance = ConfirmationInheritance::InheritParent;
  }
  return stance;
}

void AgentDefinition::apply_to(agent::AgentConfig& config) const {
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
