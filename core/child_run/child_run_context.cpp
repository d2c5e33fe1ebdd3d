/*
 * Carries a parent run's limits, services and permission decisions over to the runs it delegates.
 * from_config captures them from a configuration, for_calling_run does the same for a run inside a
 * session and fills gaps from the session's context, and apply_to merges the result into a child
 * configuration. The worker agent's definition must have been applied to that configuration first,
 * because apply_to reads the agent's rules and confirmation stance from it.
 */
#include "core/child_run/child_run_context.hpp"

#include <algorithm>
#include <utility>

#include "core/agent/agent_config.hpp"
#include "core/child_run/delegated_permission_checker.hpp"
#include "core/child_run/run_permission_checker.hpp"
#include "core/hitl/auto_approve_confirmation.hpp"
#include "core/hitl/reject_all_confirmation.hpp"

namespace nyx::child_run {
namespace {

// The worker agent's stance is the provider its definition installed: the
// child configuration starts without one.
ChildAskStance stance_of(const std::shared_ptr<permissions::ConfirmationProvider>& provider) {
  // The casts yield null for a null provider as well as for one of another type, so both end as
  // AskParent.
  if (std::dynamic_pointer_cast<hitl::AutoApproveConfirmation>(provider)) return ChildAskStance::Approve;
  if (std::dynamic_pointer_cast<hitl::RejectAllConfirmation>(provider)) return ChildAskStance::Refuse;
  return ChildAskStance::AskParent;
}

std::optional<permissions::PermissionPolicy> copy_of(
    const std::shared_ptr<const permissions::PermissionPolicy>& policy) {
  if (!policy) return std::nullopt;
  return *policy;
}

std::shared_ptr<const permissions::PermissionPolicy> shared_copy(
    const std::optional<permissions::PermissionPolicy>& policy) {
  if (!policy) return nullptr;
  // Each call allocates a new policy, so a child's policy equals the parent's in content but is a
  // separate object.
  return std::make_shared<const permissions::PermissionPolicy>(*policy);
}

}  // namespace

ChildRunContext ChildRunContext::from_config(
    const agent::AgentConfig& parent,
    std::shared_ptr<const workspace::WorkspaceServices> workspace_services) {
  ChildRunContext c;
  c.tool_timeout_ms = parent.tool_timeout_ms;
  c.llm_api_timeout_ms = parent.llm_api_timeout_ms;
  c.max_parallel_tasks = parent.max_parallel_tasks;
  c.max_execution_time_ms = parent.max_execution_time_ms;
  c.permission_policy = copy_of(parent.permission_policy);
  c.circuit_breaker_threshold = parent.circuit_breaker_threshold;
  c.duplicate_tool_call_threshold = parent.duplicate_tool_call_threshold;
  c.security_provider = parent.security_provider;
  c.hook_executor = parent.hook_engine;
  c.skill_registry = parent.skill_registry;
  // This may be a different object from the parent's checker, and may exist where the parent has
  // none, because restrictions of active skills are folded in.
  c.permission_checker = run_permission_checker(parent);
  c.confirmation_provider = parent.confirmation_manager;
  c.workspace_services = std::move(workspace_services);
  c.budget_guard = parent.budget_guard;
  c.enforce_active_skill_tool_restrictions = parent.enforce_active_skill_tool_restrictions;
  return c;
}

ChildRunContext ChildRunContext::for_calling_run(const agent::AgentConfig& caller) const {
  // Limits, skill registry and permissions come from the caller alone. With 4 parallel tasks in
  // the session and 2 in the run, the result is 2.
  ChildRunContext c = from_config(caller, workspace_services);
  if (!c.security_provider) c.security_provider = security_provider;
  if (!c.hook_executor) c.hook_executor = hook_executor;
  if (!c.budget_guard) c.budget_guard = budget_guard;
  return c;
}

void ChildRunContext::apply_to(agent::AgentConfig& config) const {
  if (!config.security_provider) config.security_provider = security_provider;
  if (!config.hook_engine) config.hook_engine = hook_executor;
  if (!config.skill_registry) config.skill_registry = skill_registry;

  // The stance has to be read before the confirmation manager is replaced further down; afterwards
  // the agent's own provider could no longer be recognised.
  const ChildAskStance stance = stance_of(config.confirmation_manager);
  if (config.permission_checker) {
    // The agent's policy is copied before the next statement may fill it in. In the other order
    // the parent's rules would be passed off as the agent's own, and its stance would then decide
    // their asks.
    config.permission_checker =
        std::make_shared<DelegatedPermissionChecker>(copy_of(config.permission_policy), permission_policy,
                                                     config.permission_checker, permission_checker, stance);
    if (!config.permission_policy) config.permission_policy = shared_copy(permission_policy);
  } else if (permission_checker) {
    // A child without a checker takes checker and policy as a pair. Its own policy is overwritten,
    // even by null, so that the two describe the same rules.
    config.permission_checker = permission_checker;
    config.permission_policy = shared_copy(permission_policy);
  } else if (!config.permission_policy) {
    config.permission_policy = shared_copy(permission_policy);
  }

  // Time-outs only fill gaps: a child with 5 keeps it against an inherited 111.
  if (!config.tool_timeout_ms) config.tool_timeout_ms = tool_timeout_ms;
  if (!config.llm_api_timeout_ms) config.llm_api_timeout_ms = llm_api_timeout_ms;
  // Here the inherited value wins over the child's when it is set, and 0 becomes 1. The two
  // thresholds below also override.
  if (max_parallel_tasks) config.max_parallel_tasks = std::max<std::size_t>(*max_parallel_tasks, 1);
  if (!config.max_execution_time_ms) config.max_execution_time_ms = max_execution_time_ms;
  if (circuit_breaker_threshold) config.circuit_breaker_threshold = *circuit_breaker_threshold;
  if (duplicate_tool_call_threshold) {
    config.duplicate_tool_call_threshold = std::max<std::uint32_t>(*duplicate_tool_call_threshold, 1);
  }
  // The agent's approving stance was folded into the checker above; what
  // remains to be asked is the parent's to answer. A rejecting stance keeps
  // refusing whatever would be asked.
  if (!config.confirmation_manager || stance == ChildAskStance::Approve) {
    // When the parent has no provider this stores null, so an approving agent doesn't keep its
    // approving provider for asks that belong to the parent.
    config.confirmation_manager = confirmation_provider;
  }
  if (enforce_active_skill_tool_restrictions) {
    config.enforce_active_skill_tool_restrictions = *enforce_active_skill_tool_restrictions;
  }
  if (!config.budget_guard) config.budget_guard = budget_guard;
}

}  // namespace nyx::child_run
