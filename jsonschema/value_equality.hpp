#pragma once

#include <cstddef>

#include <nlohmann/json.hpp>

namespace nyx::jsonschema {

// Equality of JSON values as "const", "enum" and "uniqueItems" see it: numbers
// compare by mathematical value (1 equals 1.0), arrays element by element,
// objects by their members. Runs without recursion, so any nesting is safe.
bool json_equal_ignoring_number_kind(const nlohmann::json& a, const nlohmann::json& b);

// A hash consistent with json_equal_ignoring_number_kind. It looks one level deep only (nested
// containers add their kind and size), which is enough to spread the items of
// one array and costs no recursion.
std::size_t json_hash(const nlohmann::json& value);

}  // namespace nyx::jsonschema
