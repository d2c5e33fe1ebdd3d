#pragma once

#include <napi.h>

#include "sdk/node/options/inline_skill.hpp"

namespace nyx::node {

// `name`, `kind` and `content`, all required. Also the argument of the
// session's add-skill method.
JsInlineSkill read_inline_skill(const Napi::Value& v);

}  // namespace nyx::node
