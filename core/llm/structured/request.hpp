#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/json/value.hpp"
#include "core/llm/structured/mode.hpp"

namespace nyx::llm::structured {

// One schema-bound generation, as the caller asks for it.
struct StructuredRequest {
  std::string prompt;                 // becomes the first user message
  std::optional<std::string> system;  // the base of the system prompt
  // Results are always validated against this schema as written; the provider
  // may see it wrapped (SchemaEnvelope).
  json::Value schema;
  std::string schema_name;  // names the tool ("emit_{}") and the native format
  std::optional<std::string> schema_description;
  StructuredMode mode = StructuredMode::Auto;
  std::uint8_t max_repair_attempts = 0;  // 0: the first answer must succeed
};

}  // namespace nyx::llm::structured
