#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/json/value.hpp"

namespace nyx::llm::structured {

// Checks `value` against `schema` (JSON Schema draft 2020-12, compiled anew on
// every call). Nothing when valid; otherwise one text per violation, in the
// validator's order: "{pointer}: {message}", or "$: {message}" at the root. A
// schema that does not compile gives the one error "invalid JSON Schema: {}".
std::optional<std::vector<std::string>> validate_against_schema(const json::Value& value,
                                                                const json::Value& schema);

}  // namespace nyx::llm::structured
