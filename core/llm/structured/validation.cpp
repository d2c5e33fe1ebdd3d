/*
 * Compiles the schema, runs it over the value and turns each violation into a line of text.
 */
#include "core/llm/structured/validation.hpp"

#include <fmt/format.h>

#include "jsonschema/validator.hpp"

namespace nyx::llm::structured {

std::optional<std::vector<std::string>> validate_against_schema(const json::Value& value,
                                                                const json::Value& schema) {
  // Declared outside the `try` so that it outlives the block; only a SchemaError from compiling is
  // turned into an error text.
  std::optional<jsonschema::Validator> validator;
  try {
    validator.emplace(jsonschema::Validator::compile(schema));
  } catch (const jsonschema::SchemaError& e) {
    return std::vector<std::string>{fmt::format("invalid JSON Schema: {}", e.what())};
  }
  auto violations = validator->validate(value);
  if (violations.empty()) return std::nullopt;
  std::vector<std::string> errors;
  errors.reserve(violations.size());
  for (const auto& v : violations) {
    // An empty pointer means the root, shown as "$" so the message still has a location.
    if (v.instance_pointer.empty()) {
      errors.push_back(fmt::format("$: {}", v.message));
    } else {
      errors.push_back(fmt::format("{}: {}", v.instance_pointer, v.message));
    }
  }
  return errors;
}

}  // namespace nyx::llm::structured
