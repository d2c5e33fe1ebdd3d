#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/json/value.hpp"
#include "base/json/writer.hpp"
#include "core/config/mcp_server_config.hpp"

namespace nyx::config {

// Limits of one run of a script tool; an absent limit leaves the script
// runtime's own default.
struct ScriptToolLimits {
  std::optional<std::uint64_t> timeout_ms;        // "timeoutMs", 1 to 600000
  std::optional<std::uint64_t> max_tool_calls;    // "maxToolCalls", 1 to 1000
  std::optional<std::uint64_t> max_output_bytes;  // "maxOutputBytes", 1 to 16777216

  // Only the limits that are set, under their camel-case keys.
  void to_json(json::Writer& w) const;
  json::Value to_value() const;
  // Those three keys exactly; others are skipped.
  static ScriptToolLimits from_json(const json::Value& v);

  friend bool operator==(const ScriptToolLimits&, const ScriptToolLimits&) = default;
};

// A JavaScript file of an agent directory run as a tool.
struct ScriptToolSpec {
  std::string name;
  std::string description;
  std::string path;  // as written in the front matter, relative to the workspace
  // The tools the script may call; none declared: the script runtime's
  // default. A declared empty list allows none.
  std::optional<std::vector<std::string>> allowed_tools;
  ScriptToolLimits limits;

  friend bool operator==(const ScriptToolSpec&, const ScriptToolSpec&) = default;
};

// One tool declared by a file of an agent directory's "tools" folder: an MCP
// server to connect, or a script tool.
struct ToolSpec {
  std::variant<mcp::McpServerConfig, ScriptToolSpec> value;

  // The server's or the script's name (shared by both kinds for the
  // duplicate check).
  const std::string& name() const;

  friend bool operator==(const ToolSpec&, const ToolSpec&) = default;
};

// The tools declared by the Markdown files of `folder`, in file order. A
// file's front matter selects the kind ("mcp" or "script", exactly); the
// first refused file fails the whole load with error::CodeError of kind
// Context:
//   "read {}: {}"
//   "tool {} has no YAML frontmatter (need `kind:`)"
//   "tool {} frontmatter: {}"
//   "tool {} (kind=mcp) is not a valid MCP server config: {}"
//   "tool {} (kind=script) frontmatter: {}"
//   "tool {} (kind=script) path `{}` must point to a .js or .mjs file"
//   "tool {} (kind=script): {}" (path check; "limit {}={} is out of range [1, {}]")
//   "tool {} has unsupported kind `{}` (supported: `mcp`, `script`)"
//   "duplicate tool name `{}` in {}"
std::vector<ToolSpec> load_tools(const std::filesystem::path& folder);

}  // namespace nyx::config
