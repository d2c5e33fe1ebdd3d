/*
 * Reads the three strings of an inline skill object as they stand; name and kind are checked
 * later, in inline_skill_to_core.
 */
#include "sdk/node/options/inline_skill_js.hpp"

#include "sdk/node/arguments.hpp"

namespace nyx::node {

JsInlineSkill read_inline_skill(const Napi::Value& v) {
  FieldReader r(read_object(v), "InlineSkill");
  JsInlineSkill out;
  out.name = r.required("name", read_string);
  out.kind = r.required("kind", read_string);
  out.content = r.required("content", read_string);
  return out;
}

}  // namespace nyx::node
