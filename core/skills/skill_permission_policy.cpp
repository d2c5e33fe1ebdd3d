/*
 * Translates a skill's parsed tool permissions into allow rules over a Deny default.
 */
#include "core/skills/skill_permission_policy.hpp"

#include <fmt/format.h>

#include "base/log.hpp"

namespace nyx::skills {

permissions::PermissionPolicy create_skill_permission_policy(const Skill& skill) {
  permissions::PermissionPolicy policy;
  policy.default_decision = permissions::PermissionDecision::Deny;
  for (const ToolPermission& p : skill.parse_allowed_tools()) {
    // Tool Read with pattern "*" becomes Read; tool Bash with pattern "ls" becomes Bash(ls).
    policy.allow.emplace_back(p.pattern == "*" ? p.tool : fmt::format("{}({})", p.tool, p.pattern));
  }
  // An empty list is no error: the policy is returned with its Deny default alone.
  if (policy.allow.empty()) {
    NYX_LOG(Warn, "nyx_code_core::skills",
            "Skill has no allowed-tools grants; Skill invocation remains fail-secure and will deny tool use",
            {"skill", skill.name});
  }
  return policy;
}

}  // namespace nyx::skills
