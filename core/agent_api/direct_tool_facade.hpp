#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "async/task.hpp"
#include "base/json/value.hpp"
#include "core/tools/tool_result.hpp"

namespace nyx::agent_api {

struct AgentSession;

// The host's direct tool calls on a session. Each call takes what it needs
// of the session at once and holds no reference to it afterwards; awaited,
// it throws CodeError SessionClosed on a closed session, else gives the
// tool's result (see DirectToolRuntime::call).
namespace direct_tool_facade {

async::Awaitable<tools::ToolResult> tool(const AgentSession& session, std::string tool_name,
                                         json::Value arguments);

// Shortcuts to the built-in tools "ls", "bash", "edit", "patch" and "read".
async::Awaitable<tools::ToolResult> ls(const AgentSession& session, std::optional<std::string> path);
async::Awaitable<tools::ToolResult> bash(const AgentSession& session, std::string command,
                                         std::optional<std::uint64_t> timeout_ms);
async::Awaitable<tools::ToolResult> edit_file(const AgentSession& session, std::string file_path,
                                              std::string old_string, std::string new_string,
                                              bool replace_all);
async::Awaitable<tools::ToolResult> patch_file(const AgentSession& session, std::string file_path,
                                               std::string diff);
// `options` are the read tool's further arguments; "file_path" is set to
// `file_path` whatever they say.
async::Awaitable<tools::ToolResult> read_file_with_options(const AgentSession& session, std::string file_path,
                                                           json::Value options);

}  // namespace direct_tool_facade
}  // namespace nyx::agent_api
