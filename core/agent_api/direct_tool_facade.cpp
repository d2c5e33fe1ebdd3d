/*
 * Turns typed host requests into named tool calls with JSON arguments. The shortcuts build an
 * argument object and pass it to tool(), which makes a DirectToolRuntime from the session and
 * starts the call there. Optional values the caller leaves out become absent keys, not nulls. None
 * of these functions is itself a coroutine, so the session is read before they return rather than
 * when the result is awaited.
 */
#include "core/agent_api/direct_tool_facade.hpp"

#include <utility>

#include "core/agent_api/direct_tools.hpp"

namespace nyx::agent_api::direct_tool_facade {

async::Awaitable<tools::ToolResult> tool(const AgentSession& session, std::string tool_name,
                                         json::Value arguments) {
  // The runtime is a temporary that ends with this statement; the returned call keeps its own
  // copies of what it needs.
  return DirectToolRuntime::from_session(session).call(std::move(tool_name), std::move(arguments));
}

async::Awaitable<tools::ToolResult> ls(const AgentSession& session, std::optional<std::string> path) {
  json::Value arguments = json::Value::object();
  if (path) arguments["path"] = std::move(*path);
  return tool(session, "ls", std::move(arguments));
}

async::Awaitable<tools::ToolResult> bash(const AgentSession& session, std::string command,
                                         std::optional<std::uint64_t> timeout_ms) {
  json::Value arguments = {{"command", std::move(command)}};
  if (timeout_ms) arguments["timeout"] = *timeout_ms;
  return tool(session, "bash", std::move(arguments));
}

async::Awaitable<tools::ToolResult> edit_file(const AgentSession& session, std::string file_path,
                                              std::string old_string, std::string new_string,
                                              bool replace_all) {
  json::Value arguments = {{"file_path", std::move(file_path)},
                           {"old_string", std::move(old_string)},
                           {"new_string", std::move(new_string)}};
  // False is expressed by leaving the key out.
  if (replace_all) arguments["replace_all"] = true;
  return tool(session, "edit", std::move(arguments));
}

async::Awaitable<tools::ToolResult> patch_file(const AgentSession& session, std::string file_path,
                                               std::string diff) {
  json::Value arguments = {{"file_path", std::move(file_path)}, {"diff", std::move(diff)}};
  return tool(session, "patch", std::move(arguments));
}

async::Awaitable<tools::ToolResult> read_file_with_options(const AgentSession& session, std::string file_path,
                                                           json::Value options) {
  // Options that are not an object, such as null or an array, are dropped whole instead of failing
  // the call.
  json::Value arguments = options.is_object() ? std::move(options) : json::Value::object();
  arguments["file_path"] = std::move(file_path);
  return tool(session, "read", std::move(arguments));
}

}  // namespace nyx::agent_api::direct_tool_facade
