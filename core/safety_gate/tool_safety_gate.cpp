/*
 * Decides whether a tool call runs, is refused or waits for confirmation. decide_tool_gate fires
 * the hook first, lets trusted calls leave early, and then takes the first check that settles the
 * matter: skills, hook block, permission policy, and last confirmation_decision. The order of
 * these steps decides which refusal the model reads when several apply.
 */
#include "core/safety_gate/tool_safety_gate.hpp"

#include <optional>
#include <utility>

#include <fmt/format.h>

#include "base/log.hpp"
#include "core/safety_gate/pre_tool_hook_block.hpp"
#include "core/skills/skill_registry.hpp"
#include "core/tools/tool_registry.hpp"

namespace nyx::safety_gate {
namespace {

constexpr std::string_view kLogTarget = "nyx_code_core::safety_gate";

// Braced initialization evaluates its parts left to right, so the message is formatted before
// reason is moved from. Keep the message first.
GateDeny hook_block(const std::string& tool_name, std::string reason) {
  return GateDeny{fmt::format("Tool '{}' blocked by hook: {}", tool_name, reason), std::move(reason),
                  "hook_block"};
}

}  // namespace

bool is_trusted_call(const tools::ToolInvocationOrigin& origin, bool context_host_direct) {
  if (std::holds_alternative<tools::ToolInvocationOrigin::HostDirect>(origin.value)) return true;
  // The context flag counts for nested calls only: an Agent origin gives false even when
  // context_host_direct is true.
  return std::holds_alternative<tools::ToolInvocationOrigin::Nested>(origin.value) && context_host_direct;
}

std::optional<GateDeny> check_skill_restrictions(const ToolGateServices& services,
                                                 const std::string& tool_name) {
  if (!services.enforce_active_skill_tool_restrictions || !services.skill_registry) return std::nullopt;
  const auto restricting = services.skill_registry->global_tool_restricting_skills();
  // No restricting skill means no limit, rather than a refusal of every tool.
  if (restricting.empty()) return std::nullopt;
  for (const auto& skill : restricting) {
    // Grants add up: one skill that allows the tool is enough, even if the others do not list it.
    if (skill->is_tool_allowed(tool_name)) return std::nullopt;
  }
  std::string text = fmt::format("Tool '{}' is not allowed by any active skill.", tool_name);
  return GateDeny{text, text, "skill_restriction"};
}

// The parameters are taken by value so that they live in the coroutine's frame across each
// co_await.
async::Awaitable<ToolGateDecision> confirmation_decision(
    std::shared_ptr<permissions::ConfirmationProvider> provider, std::string tool_name) {
  if (!provider) {
    std::string text = fmt::format(
        "Tool '{}' requires confirmation but no HITL confirmation manager is configured. Configure a "
        "confirmation policy to enable tool execution.",
        tool_name);
    co_return GateDeny{text, text, "missing_confirmation_manager"};
  }
  bool ask = co_await provider->requires_confirmation(tool_name);
  if (!ask) co_return GateAllow{"confirmation_not_required"};
  // The policy is fetched only once a question is needed; its time-out and action travel in the
  // decision.
  permissions::ConfirmationPolicy policy = co_await provider->policy();
  co_return GateRequireConfirmation{policy.default_timeout_ms, policy.timeout_action};
}

async::Awaitable<ToolGateDecision> decide_tool_gate(ToolGateServices services,
                                                    tools::ToolInvocation invocation,
                                                    bool context_host_direct) {
  // Kept rather than returned at once, because for an untrusted call a skill's refusal must come
  // before the hook's block.
  std::optional<std::string> block;
  if (services.fire_pre_tool_use) {
    auto fire = services.fire_pre_tool_use(invocation.tool_name, invocation.arguments,
                                           invocation.recent_tool_signatures);
    std::optional<hooks::HookResult> outcome = co_await std::move(fire);
    if (outcome) {
      if (auto blocked = normalize_pre_tool_gate_result(std::move(*outcome))) block = blocked->reason;
    }
  }
  const std::string& name = invocation.tool_name;
  if (is_trusted_call(invocation.origin, context_host_direct)) {
    // Trust skips the skill, permission and confirmation checks, but not the hook's block.
    if (block) co_return hook_block(name, std::move(*block));
    co_return GateAllow{"host_direct_trusted"};
  }

  // Stays false without a registry or when the registry does not know the tool; a policy allow
  // then suffices.
  bool tool_demands_confirmation = false;
  if (services.tool_registry) {
    if (auto tool = services.tool_registry->get(name))
      tool_demands_confirmation = tool->requires_confirmation();
  }
  // A skill's refusal stands whatever the hook said.
  if (auto deny = check_skill_restrictions(services, name)) co_return std::move(*deny);
  if (block) co_return hook_block(name, std::move(*block));

  std::optional<std::string> ask_rule;
  if (const auto& checker = services.permission_checker) {
    permissions::PermissionVerdict verdict = checker->explain(name, invocation.arguments);
    switch (verdict.decision) {
      case permissions::PermissionDecision::Allow:
        // An allow rule does not override a tool that demands confirmation itself; such a call
        // goes on to the provider.
        if (!tool_demands_confirmation) co_return GateAllow{"permission_allow"};
        break;
      case permissions::PermissionDecision::Deny:
        co_return GateDeny{fmt::format("Permission denied: Tool '{}' is blocked by permission policy.", name),
                           "Blocked by deny rule in permission policy", "permission_deny"};
      // The rule is absent when the ask came from no explicit rule, and then the warning below
      // stays silent.
      case permissions::PermissionDecision::Ask: ask_rule = std::move(verdict.rule); break;
    }
  }
  // Reached by an ask, by an allowed tool that demands confirmation, and by every call still
  // undecided without a permission checker.
  auto decide = confirmation_decision(services.confirmation_provider, name);
  ToolGateDecision decision = co_await std::move(decide);
  // The user wrote "ask" for this call, yet nobody is asked: say so.
  if (ask_rule && std::holds_alternative<GateAllow>(decision)) {
    NYX_LOG(Warn, kLogTarget, "Ask rule matched but confirmation is not required; tool runs unconfirmed",
            {"tool_name", name}, {"rule", *ask_rule});
  }
  co_return decision;
}

}  // namespace nyx::safety_gate
