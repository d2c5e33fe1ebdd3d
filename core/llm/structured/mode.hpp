#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/json/value.hpp"
#include "core/llm/structured_support.hpp"

namespace nyx::llm::structured {

// How a generation asks for schema-bound output. The value is the stored form;
// on the wire each mode is its lower-case name.
enum class StructuredMode : std::uint8_t {
  Auto = 0,    // let the client's support level decide
  Strict = 1,  // native JSON-schema output
  Json = 2,    // native JSON-object output, schema in the prompt
  Tool = 3,    // a forced call of one tool whose parameters are the schema
  Prompt = 4,  // plain prompting, schema in the user message
};

// "auto", "strict", "json", "tool", "prompt".
std::string_view name(StructuredMode mode);
std::optional<StructuredMode> structured_mode_from_name(std::string_view name);

json::Value to_value(StructuredMode mode);
// Reads the lower-case name; anything else is a json::Error (unknown variant
// or invalid type).
StructuredMode structured_mode_from_json(const json::Value& v);

// The mode a generation runs in, chosen once from the requested mode and the
// client's support level; never Auto.
StructuredMode effective_mode(StructuredMode requested, StructuredSupport support);

}  // namespace nyx::llm::structured
