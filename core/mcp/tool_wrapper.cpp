/*
 * Presents the tools of an MCP server as ordinary agent tools. Each wrapper keeps a shared pointer
 * to the manager and passes it the prefixed name with every call. Execution has two stages with
 * different failure rules: an exception from the call becomes an error output, while the
 * projection of a received result runs outside the try block, so its exceptions reach the caller.
 */
#include "core/mcp/tool_wrapper.hpp"

#include <exception>

#include <fmt/format.h>

#include "base/error.hpp"
#include "core/mcp/confirmation_rule.hpp"
#include "core/mcp/manager.hpp"
#include "core/mcp/result_projection.hpp"

namespace nyx::mcp {

namespace asio = boost::asio;

// name_ is declared first and so is built before tool and server_name are moved from; reordering
// the members would break it.
McpToolWrapper::McpToolWrapper(std::string server_name, McpTool tool, std::shared_ptr<McpManager> manager)
    : name_(fmt::format("mcp__{}__{}", server_name, tool.name)),
      tool_(std::move(tool)),
      server_name_(std::move(server_name)),
      manager_(std::move(manager)) {}

std::string McpToolWrapper::description() const { return tool_.description.value_or("MCP tool"); }

bool McpToolWrapper::requires_confirmation() const { return annotation_requires_confirmation(tool_); }

asio::awaitable<tools::ToolOutput> McpToolWrapper::execute(json::Value arguments,
                                                           tools::ToolContext context) const {
  std::optional<CallToolResult> result;
  std::exception_ptr failed;
  try {
    result = co_await manager_->call_tool(name_, std::move(arguments));
  } catch (...) {
    failed = std::current_exception();
  }
  if (failed)
    co_return tools::ToolOutput::error(fmt::format("MCP tool error: {}", outermost_message(failed)));
  co_return co_await project_tool_result(name_, std::move(*result), std::move(context));
}

std::vector<std::shared_ptr<tools::Tool>> create_mcp_tools(const std::string& server_name,
                                                           std::vector<McpTool> tools,
                                                           std::shared_ptr<McpManager> manager) {
  std::vector<std::shared_ptr<tools::Tool>> out;
  out.reserve(tools.size());
  // The manager is copied for each wrapper, not moved, because all of them share it.
  for (auto& tool : tools)
    out.push_back(std::make_shared<McpToolWrapper>(server_name, std::move(tool), manager));
  return out;
}

}  // namespace nyx::mcp
