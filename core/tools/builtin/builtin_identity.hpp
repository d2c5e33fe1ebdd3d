#pragma once

#include <span>
#include <string_view>

#include "base/json/shared_value.hpp"
#include "base/json/value.hpp"
#include "core/llm/tool.hpp"
#include "core/tools/tool_capabilities.hpp"

namespace nyx::tools::builtin {

using CapabilitiesFor = ToolCapabilities (*)(const json::Value& arguments);

// What a built-in tool shows before it runs: its name, the description and
// argument schema the model reads, and its capability record for given
// arguments.
struct BuiltinIdentity {
  std::string_view name;
  std::string_view description;
  std::string_view parameters;  // JSON Schema text
  CapabilitiesFor capabilities;
};

// Every built-in tool: the file and shell tools, code intelligence, git, the
// web tools, batch, generate_object, program, the skill tools and the
// delegation tools. Throws std::out_of_range for another name.
const BuiltinIdentity& builtin_identity(std::string_view name);
// The identity's schema, parsed once for the process; `identity` must come
// from builtin_identity.
const json::SharedValue& builtin_schema(const BuiltinIdentity& identity);
// The tool's definition, sharing that schema.
llm::ToolDefinition builtin_definition(const BuiltinIdentity& identity);
std::span<const BuiltinIdentity> builtin_identities();

}  // namespace nyx::tools::builtin
