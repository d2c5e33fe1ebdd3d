#pragma once

#include <cstdint>
#include <string_view>

namespace nyx::llm {

// How much native help a client offers for schema-bound output.
enum class StructuredSupport : std::uint8_t {
  PromptOnly = 0,  // only prompting works
  Tools = 1,       // the provider can be forced to call a named tool
  Native = 2,      // forced tool calls plus native JSON-schema / JSON-object formats
};

// "PromptOnly", "Tools", "Native".
std::string_view name(StructuredSupport level);

}  // namespace nyx::llm
