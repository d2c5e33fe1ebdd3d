/*
 * Puts a small value type in front of the schema compiler and evaluator. compile builds the
 * shared, constant schema once, and each later check only reads it, collecting violations in a
 * list local to the call.
 */
#include "jsonschema/validator.hpp"

#include <algorithm>

#include "jsonschema/compiler.hpp"
#include "jsonschema/evaluator.hpp"

namespace nyx::jsonschema {

Validator::Validator(std::shared_ptr<const detail::CompiledSchema> compiled)
    : compiled_(std::move(compiled)) {}

Validator Validator::compile(const nlohmann::json& schema, const CompileOptions& options) {
  return Validator(detail::compile_schema(schema, options));
}

std::vector<Violation> Validator::validate(const nlohmann::json& instance) const {
  std::vector<Violation> violations;
  detail::evaluate(*compiled_, instance, &violations);
  return violations;
}

std::vector<Violation> Validator::validate(const nlohmann::json& instance, std::size_t max_violations) const {
  std::vector<Violation> violations;
  // A limit of 0 is raised to 1, so an empty result can only mean a valid instance.
  detail::evaluate(*compiled_, instance, &violations,
                   {.max_violations = std::max<std::size_t>(max_violations, 1)});
  return violations;
}

bool Validator::is_valid(const nlohmann::json& instance) const {
  // With no list to fill, only the verdict comes back.
  return detail::evaluate(*compiled_, instance, nullptr);
}

}  // namespace nyx::jsonschema
