#pragma once

#include <memory>

#include "jsonschema/compiled_schema.hpp"
#include "jsonschema/validator.hpp"

namespace nyx::jsonschema::detail {

// Builds the compiled form of `schema`; throws SchemaError with the reason.
std::shared_ptr<CompiledSchema> compile_schema(const Json& schema, const CompileOptions& options);

}  // namespace nyx::jsonschema::detail
