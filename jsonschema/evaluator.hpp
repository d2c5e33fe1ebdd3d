#pragma once

#include <cstddef>
#include <limits>
#include <vector>

#include "jsonschema/compiled_schema.hpp"
#include "jsonschema/validator.hpp"

namespace nyx::jsonschema::detail {

struct EvaluationLimits {
  // Collecting stops, and the verdict is given, once this many are found.
  std::size_t max_violations = std::numeric_limits<std::size_t>::max();
  // When set, counts every schema applied on the way (what a limit saves).
  std::size_t* schemas_applied = nullptr;
};

// Applies the compiled schema to `instance`. With `violations` null it stops
// at the first failure; otherwise it appends the violations it finds, up to
// the limit.
bool evaluate(const CompiledSchema& schema, const Json& instance, std::vector<Violation>* violations,
              const EvaluationLimits& limits = {});

}  // namespace nyx::jsonschema::detail
