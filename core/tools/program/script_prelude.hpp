#pragma once

#include <string>
#include <string_view>

#include "base/json/value.hpp"

namespace nyx::tools::program {

// The JavaScript that runs before the model's script: the frozen ctx object
// over __nyxHostTool, the inputs, and fetch, WebSocket and Worker fixed to
// undefined. The inputs arrive as data: their JSON text is embedded as a
// string literal and parsed with JSON.parse, so a key such as "__proto__"
// stays an own key instead of setting a prototype.
std::string script_prelude(const json::Value& inputs);

// The prelude's statements before the inputs' and after them, each whole.
std::string_view script_prelude_head();
std::string_view script_prelude_tail();

}  // namespace nyx::tools::program
