/*
 * Puts a run's skill restrictions in front of its permission checker. The factory hands back the
 * run's own checker, which may be null, unless enforcement is on and the registry has skills that
 * restrict tools globally. Otherwise it returns a wrapper that tests the restriction first and
 * passes on to the inner checker only the tools that get through.
 */
#include "core/child_run/run_permission_checker.hpp"

#include <string>
#include <utility>

#include "core/agent/agent_config.hpp"
#include "core/safety_gate/tool_safety_gate.hpp"
#include "core/skills/skill_registry.hpp"

namespace nyx::child_run {
namespace {

using permissions::PermissionDecision;
using permissions::PermissionVerdict;

class SkillRestrictedChecker final : public permissions::PermissionChecker {
 public:
  SkillRestrictedChecker(std::shared_ptr<const skills::SkillRegistry> skills,
                         std::shared_ptr<permissions::PermissionChecker> inner)
      : inner_(std::move(inner)) {
    // The wrapper keeps its own gate services, filled with just what the skill test is given here.
    // Enforcement is simply switched on, because the factory builds a wrapper only for runs that
    // have it on.
    gate_.skill_registry = std::move(skills);
    gate_.enforce_active_skill_tool_restrictions = true;
  }

  bool expose_to_model(std::string_view tool_name) const override {
    if (restricted(tool_name)) return false;
    return !inner_ || inner_->expose_to_model(tool_name);
  }
  PermissionDecision check(std::string_view tool_name, const json::Value& arguments) const override {
    return explain(tool_name, arguments).decision;
  }
  PermissionVerdict explain(std::string_view tool_name, const json::Value& arguments) const override {
    // A skill denial carries no rule, since no permission rule produced it. It comes before the
    // null test, so a restricted tool is denied even when the run has no checker.
    if (restricted(tool_name)) return PermissionVerdict{PermissionDecision::Deny, std::nullopt};
    if (!inner_) return PermissionVerdict{PermissionDecision::Ask, std::nullopt};
    return inner_->explain(tool_name, arguments);
  }

 private:
  bool restricted(std::string_view tool_name) const {
    return safety_gate::check_skill_restrictions(gate_, std::string(tool_name)).has_value();
  }

  safety_gate::ToolGateServices gate_;
  std::shared_ptr<permissions::PermissionChecker> inner_;
};

}  // namespace

std::shared_ptr<permissions::PermissionChecker> run_permission_checker(const agent::AgentConfig& run) {
  // The registry's null test must stay ahead of the call through it.
  if (!run.enforce_active_skill_tool_restrictions || !run.skill_registry ||
      run.skill_registry->global_tool_restricting_skills().empty()) {
    return run.permission_checker;
  }
  return std::make_shared<SkillRestrictedChecker>(run.skill_registry, run.permission_checker);
}

}  // namespace nyx::child_run
