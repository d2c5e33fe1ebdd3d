#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/mcp/protocol.hpp"
#include "core/tools/tool.hpp"

namespace nyx::mcp {

class McpManager;

// One tool of one MCP server, offered to the agent as "mcp__{server}__{tool}".
// Calls go through the manager, which finds the server again by that name.
class McpToolWrapper : public tools::Tool {
 public:
  McpToolWrapper(std::string server_name, McpTool tool, std::shared_ptr<McpManager> manager);

  std::string name() const override { return name_; }
  // "MCP tool" when the server gave none.
  std::string description() const override;
  json::Value parameters() const override { return tool_.input_schema; }
  bool requires_confirmation() const override;
  // A failed call is a failed output ("MCP tool error: {}"); only a failed
  // projection of a received result throws.
  boost::asio::awaitable<tools::ToolOutput> execute(json::Value arguments,
                                                    tools::ToolContext context) const override;

  const McpTool& tool() const { return tool_; }
  const std::string& server_name() const { return server_name_; }

 private:
  std::string name_;
  McpTool tool_;
  std::string server_name_;
  std::shared_ptr<McpManager> manager_;
};

// One wrapper per listed tool, in the listed order.
std::vector<std::shared_ptr<tools::Tool>> create_mcp_tools(const std::string& server_name,
                                                           std::vector<McpTool> tools,
                                                           std::shared_ptr<McpManager> manager);

}  // namespace nyx::mcp
