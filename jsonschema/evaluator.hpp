#pragma once

#include <vector>

#include "jsonschema/compiled_schema.hpp"
#include "jsonschema/validator.hpp"

namespace nyx::jsonschema::detail {

// Applies the compiled schema to `instance`. With `violations` null it stops
// at the first failure; otherwise it appends every violation it finds.
bool evaluate(const CompiledSchema& schema, const Json& instance, std::vector<Violation>* violations);

}  // namespace nyx::jsonschema::detail
