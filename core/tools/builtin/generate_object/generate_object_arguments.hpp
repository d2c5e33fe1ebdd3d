#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "base/json/value.hpp"
#include "core/llm/structured/request.hpp"
#include "core/tools/tool_output.hpp"

namespace nyx::tools::builtin {

inline constexpr std::size_t kMaxObjectSchemaBytes = 65536;
inline constexpr std::size_t kMaxObjectSchemaDepth = 32;
inline constexpr std::size_t kMaxObjectPromptBytes = 131072;
inline constexpr std::size_t kMaxObjectSystemBytes = 32768;
inline constexpr std::size_t kMaxObjectSchemaNameChars = 64;
inline constexpr std::uint64_t kDefaultObjectRepairs = 2;
inline constexpr std::uint64_t kMaxObjectRepairs = 5;
inline constexpr std::uint64_t kDefaultObjectTimeoutMs = 120000;
inline constexpr std::uint64_t kMinObjectTimeoutMs = 1000;
inline constexpr std::uint64_t kMaxObjectTimeoutMs = 600000;

// What one call asks for, after its checks passed.
struct ObjectArguments {
  llm::structured::StructuredRequest request;
  std::string requested_mode;  // the text of "mode", "auto" when absent or not a string
  bool include_raw_text = false;
  std::uint64_t timeout_ms = kDefaultObjectTimeoutMs;
};

// Nesting depth: 1 for a scalar or an empty container, else 1 plus the
// deepest element or member value (keys do not count).
std::size_t json_depth(const json::Value& value);

// A failed output whose error kind is invalid_argument with the same message.
ToolOutput invalid_argument(std::string message);

// The name with only letters, digits ("_" and "-" besides) kept, at most 64
// of them; "result" when nothing is left.
std::string effective_schema_name(std::string_view name);

// The ten checks in their order; the first failure gives its output (no
// metadata). Sizes are those of the compact JSON text.
std::variant<ObjectArguments, ToolOutput> read_object_arguments(const json::Value& args);

}  // namespace nyx::tools::builtin
