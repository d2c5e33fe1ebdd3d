#pragma once

#include <string>

namespace nyx::skills {

// The registry of skills whose tool restrictions the safety gate applies. A
// new registry is empty; a loop configuration always holds one.
class SkillRegistry {
 public:
  SkillRegistry() = default;
  virtual ~SkillRegistry() = default;
  SkillRegistry(const SkillRegistry&) = delete;
  SkillRegistry& operator=(const SkillRegistry&) = delete;

  // The catalog paragraph for the system prompt; empty while no skill a
  // model could invoke is registered.
  virtual std::string to_system_prompt() const { return {}; }
};

}  // namespace nyx::skills
