#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nyx::jsonschema {

// Appends "/" and `token` escaped as RFC 6901 asks ("~" -> "~0", "/" -> "~1").
void append_pointer_token(std::string& pointer, std::string_view token);

// The unescaped tokens of a JSON Pointer ("" -> none); nothing when it is
// malformed (no leading "/", or "~" not followed by 0 or 1).
std::optional<std::vector<std::string>> split_pointer(std::string_view pointer);

}  // namespace nyx::jsonschema
