/*
 * Works out which confirmation stance an agent's child run gets, from the written stance, the
 * policy's rules and the definition's source.
 */
#include "core/subagent/agent_definition.hpp"

namespace nyx::subagent {

bool has_allow_or_deny_rules(const permissions::PermissionPolicy& policy) {
  return !policy.deny.empty() || !policy.allow.empty();
}

std::optional<ConfirmationInheritance> AgentDefinition::effective_confirmation() const {
  std::optional<ConfirmationInheritance> stance = confirmation_inheritance;
  if (!stance && has_allow_or_deny_rules(permissions)) stance = ConfirmationInheritance::AutoApprove;
  // Must follow the implied approval above to catch it too. DenyOnAsk from a workspace file stays.
  if (source == DefinitionSource::WorkspaceFile && stance == ConfirmationInheritance::AutoApprove) {
    stance = ConfirmationInheritance::InheritParent;
  }
  return stance;
}

}  // namespace nyx::subagent
