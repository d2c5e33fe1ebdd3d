/*
 * Undoes a session's skill registrations: the table is emptied first, then each entry is handed to
 * the registry.
 */
#include "core/agent_api/session_skill_ownership.hpp"

#include "core/skills/skill_registry.hpp"

namespace nyx::agent_api {

void SessionSkillOwnership::remove_all(skills::SkillRegistry& registry) {
  auto owned = std::move(skills);
  skills.clear();
  for (auto& [name, entry] : owned) registry.restore_if_same(name, entry.skill, entry.shadowed);
}

}  // namespace nyx::agent_api
