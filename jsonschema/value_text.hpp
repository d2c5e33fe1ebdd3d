#pragma once

#include <cstddef>
#include <string>

#include <nlohmann/json.hpp>

namespace nyx::jsonschema {

// Compact JSON text of `value` for a message, cut to about `limit` bytes on a
// character boundary with "..." appended. Never descends deeper than the limit
// allows, so a deeply nested instance costs no deep recursion.
std::string describe_value(const nlohmann::json& value, std::size_t limit = 64);

// A JSON string literal of `text` (quoted and escaped), cut like describe_value.
std::string quote(const std::string& text, std::size_t limit = 64);

}  // namespace nyx::jsonschema
