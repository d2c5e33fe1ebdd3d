#pragma once

#include <map>
#include <memory>
#include <string>

#include "core/skills/skill_registry.hpp"

namespace nyx::agent_api {

// One skill a session added, with the skill it shadowed.
struct OwnedSkill {
  skills::SharedSkill skill;
  skills::SharedSkill shadowed;  // null when the name was free
};

// The skills a live session added to its registry, by name. Not locked
// itself: its owner holds a mutex around every call.
struct SessionSkillOwnership {
  std::map<std::string, OwnedSkill> skills;

  // Puts back what each added skill shadowed while the added skill is still
  // the one registered; afterwards the table is empty.
  void remove_all(skills::SkillRegistry& registry);
};

}  // namespace nyx::agent_api
