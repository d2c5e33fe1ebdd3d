/*
 * Turns an inline skill read from JavaScript into the core's skill. The name is checked before the
 * kind, so an object with both wrong reports the name.
 */
#include "sdk/node/options/inline_skill.hpp"

#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "base/text/trim.hpp"
#include "sdk/node/js_failure.hpp"

namespace nyx::node {

namespace {

skills::SkillKind inline_skill_kind_of(std::string_view text) {
  // Trimmed but not lower-cased, unlike the other option words: " tool " is accepted, "Tool"
  // throws.
  const std::string_view word = text::trim(text);
  if (word == "instruction") return skills::SkillKind::Instruction;
  if (word == "persona") return skills::SkillKind::Persona;
  if (word == "tool") return skills::SkillKind::Tool;
  throw JsException(std::string(kGenericFailure),
                    fmt::format("unknown skill kind '{}'; use 'instruction', 'persona', or 'tool'", word));
}

}  // namespace

skills::Skill inline_skill_to_core(JsInlineSkill skill) {
  skills::Skill out;
  out.name = std::string(text::trim(skill.name));
  // Tested after trimming, so a name of blanks alone is refused too.
  if (out.name.empty()) throw JsException(std::string(kGenericFailure), "skill name must not be empty");
  out.kind = inline_skill_kind_of(skill.kind);
  out.content = std::move(skill.content);
  return out;
}

}  // namespace nyx::node
