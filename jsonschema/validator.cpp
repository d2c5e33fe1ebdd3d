#include "jsonschema/validator.hpp"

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

bool Validator::is_valid(const nlohmann::json& instance) const {
  return detail::evaluate(*compiled_, instance, nullptr);
}

}  // namespace nyx::jsonschema
