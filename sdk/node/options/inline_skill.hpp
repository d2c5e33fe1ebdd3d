#pragma once

#include <string>

#include "core/skills/skill.hpp"

namespace nyx::node {

// An `InlineSkill` object as read from JavaScript.
struct JsInlineSkill {
  std::string name;
  std::string kind;
  std::string content;
};

// The skill under its trimmed name. Throws JsException "skill name must not
// be empty" or "unknown skill kind '{}'; use 'instruction', 'persona', or
// 'tool'" (the trimmed kind, compared exactly).
skills::Skill inline_skill_to_core(JsInlineSkill skill);

}  // namespace nyx::node
