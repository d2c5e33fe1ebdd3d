#pragma once

#include "core/permissions/permission_policy.hpp"
#include "core/skills/skill.hpp"

namespace nyx::skills {

// The grants of a skill run: one allow rule per allowed-tools permission (the
// bare tool name for pattern "*", else "Tool(pattern)"), default deny, so a
// tool the skill does not name is refused. Warns when there is no grant.
permissions::PermissionPolicy create_skill_permission_policy(const Skill& skill);

}  // namespace nyx::skills
