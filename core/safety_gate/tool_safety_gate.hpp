#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "async/task.hpp"
#include "base/json/value.hpp"
#include "core/hooks/hook_result.hpp"
#include "core/permissions/confirmation_provider.hpp"
#include "core/permissions/permission_checker.hpp"
#include "core/tools/tool_invocation.hpp"

namespace nyx::tools {
class ToolRegistry;
}
namespace nyx::skills {
class SkillRegistry;
}

namespace nyx::safety_gate {

// The call may run; the reason is what the invoker logs as gate_reason.
struct GateAllow {
  std::string gate_reason;  // "permission_allow", "confirmation_not_required", "host_direct_trusted"
  friend bool operator==(const GateAllow&, const GateAllow&) = default;
};
// The user decides, within the policy's time-out.
struct GateRequireConfirmation {
  std::uint64_t timeout_ms = 0;
  permissions::TimeoutAction timeout_action = permissions::TimeoutAction::Reject;
  friend bool operator==(const GateRequireConfirmation&, const GateRequireConfirmation&) = default;
};
// The call is refused; `message` is what the model reads.
struct GateDeny {
  std::string message;
  std::string reason;
  std::string
      gate_reason;  // "skill_restriction", "hook_block", "permission_deny", "missing_confirmation_manager"
  friend bool operator==(const GateDeny&, const GateDeny&) = default;
};
using ToolGateDecision = std::variant<GateAllow, GateRequireConfirmation, GateDeny>;

// What the gate consults for one call, handed over by the loop that runs it.
struct ToolGateServices {
  // Fires pre_tool_use for the call (tool name, arguments, recent tool names)
  // and waits for its outcome; empty, or giving nothing, without hooks.
  std::function<async::Awaitable<std::optional<hooks::HookResult>>(std::string, json::Value,
                                                                   std::vector<std::string>)>
      fire_pre_tool_use;
  // Asked whether the called tool demands confirmation itself.
  std::shared_ptr<tools::ToolRegistry> tool_registry;
  std::shared_ptr<permissions::PermissionChecker> permission_checker;
  std::shared_ptr<permissions::ConfirmationProvider> confirmation_provider;
  // Whose tool-restricting skills the gate applies, when enforcement is on.
  std::shared_ptr<const skills::SkillRegistry> skill_registry;
  bool enforce_active_skill_tool_restrictions = false;
};

// Whether the gate lets a call through unchecked: the host's own calls, and
// nested calls under a context the host made.
bool is_trusted_call(const tools::ToolInvocationOrigin& origin, bool context_host_direct);

// A deny "skill_restriction" when enforcement is on and the registry has
// tool-restricting skills of which none allows `tool_name` by name.
std::optional<GateDeny> check_skill_restrictions(const ToolGateServices& services,
                                                 const std::string& tool_name);

// The decision for one call, in order: the pre_tool_use hook (fired for
// every call), trust, the tool's own demand for confirmation, the active
// skills' tool restrictions, the hook's block, the permission checker and the confirmation provider. Never
// fails: every refusal is a GateDeny.
async::Awaitable<ToolGateDecision> decide_tool_gate(ToolGateServices services,
                                                    tools::ToolInvocation invocation,
                                                    bool context_host_direct);

// Allow "confirmation_not_required" when the provider does not ask for this
// tool, RequireConfirmation with its policy when it does, and a deny without
// a provider.
async::Awaitable<ToolGateDecision> confirmation_decision(
    std::shared_ptr<permissions::ConfirmationProvider> provider, std::string tool_name);

}  // namespace nyx::safety_gate
