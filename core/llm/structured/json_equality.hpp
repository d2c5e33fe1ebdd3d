#pragma once

#include "base/json/value.hpp"

namespace nyx::llm::structured {

// Equality of JSON values as this module counts them: same kind, same members
// or elements, same scalars. Unlike nlohmann's ==, an integer never equals a
// floating-point number (1 != 1.0); signed and unsigned integers compare by
// value.
bool json_equal(const json::Value& a, const json::Value& b);

}  // namespace nyx::llm::structured
