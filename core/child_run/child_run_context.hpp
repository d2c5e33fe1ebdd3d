#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "core/permissions/permission_policy.hpp"

namespace nyx::agent {
struct AgentConfig;
}
namespace nyx::security {
class SecurityProvider;
}
namespace nyx::hooks {
class HookExecutor;
}
namespace nyx::skills {
class SkillRegistry;
}
namespace nyx::permissions {
class ConfirmationProvider;
}
namespace nyx::workspace {
class WorkspaceServices;
}
namespace nyx::budget {
class BudgetGuard;
}

namespace nyx::child_run {

// What a delegated child run inherits from the session that delegates: its
// limits and time-outs, its providers and guards, and its permission
// decisions. Applied to a child configuration after the worker agent's
// definition.
struct ChildRunContext {
  std::optional<std::uint64_t> tool_timeout_ms;
  std::optional<std::uint64_t> llm_api_timeout_ms;
  std::optional<std::size_t> max_parallel_tasks;
  std::optional<std::uint64_t> max_execution_time_ms;
  std::optional<permissions::PermissionPolicy> permission_policy;
  std::optional<std::uint32_t> circuit_breaker_threshold;
  std::optional<std::uint32_t> duplicate_tool_call_threshold;
  std::shared_ptr<security::SecurityProvider> security_provider;
  std::shared_ptr<hooks::HookExecutor> hook_executor;
  std::shared_ptr<skills::SkillRegistry> skill_registry;
  std::shared_ptr<permissions::PermissionChecker> permission_checker;
  std::shared_ptr<permissions::ConfirmationProvider> confirmation_provider;
  // For the child's tool executor and tool context; not written into the
  // configuration.
  std::shared_ptr<const workspace::WorkspaceServices> workspace_services;
  std::shared_ptr<budget::BudgetGuard> budget_guard;
  std::optional<bool> enforce_active_skill_tool_restrictions;

  // The context of a run with `parent`: its limits, services and what it
  // may do (its checker with its active skills' tool restrictions folded in).
  static ChildRunContext from_config(const agent::AgentConfig& parent,
                                     std::shared_ptr<const workspace::WorkspaceServices> workspace_services);

  // This session's context as a run of the session with `caller` hands it
  // on when it delegates: the run's own limits and permission decisions (a
  // Skill run's grants among them), its security provider, hook executor
  // and budget guard, each of these three the session's when the run has
  // none; the session's workspace services.
  ChildRunContext for_calling_run(const agent::AgentConfig& caller) const;

  // Writes the context into a child configuration shaped by its worker
  // agent: what the child lacks is taken, limits are raised to at least 1,
  // and permissions are combined so that the child can never do what the
  // parent may not. The agent's confirmation stance (approving or rejecting
  // provider) decides only the asks of the agent's own rules; every other
  // ask goes to the parent's provider, and is refused when it has none.
  void apply_to(agent::AgentConfig& config) const;
};

}  // namespace nyx::child_run
