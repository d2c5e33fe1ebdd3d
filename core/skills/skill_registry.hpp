#pragma once

namespace nyx::skills {

// The registry of skills whose tool restrictions the safety gate applies. A
// new registry is empty; a loop configuration always holds one.
class SkillRegistry {
 public:
  SkillRegistry() = default;
  SkillRegistry(const SkillRegistry&) = delete;
  SkillRegistry& operator=(const SkillRegistry&) = delete;
};

}  // namespace nyx::skills
