#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace nyx::tools {
class Tool;
class ToolExecutor;
}  // namespace nyx::tools

namespace nyx::agent_api {

// One tool a session installed for an MCP server, with what it shadowed.
struct OwnedMcpTool {
  std::string name;
  std::shared_ptr<tools::Tool> tool;
  std::shared_ptr<tools::Tool> shadowed;  // null when the name was free
};

// The MCP tools a live session installed into its tool executor, by server,
// so that removing a server (or closing the session) puts back exactly what
// was there before. Not locked itself: its owner holds a mutex around every
// call. "Same tool" always means the same object.
class SessionMcpToolOwnership {
 public:
  // Registers each tool with shadow tracking; tools refused for a built-in
  // name are dropped. Replaces the server's earlier list without restoring
  // anything. Gives the number installed.
  std::size_t install(const std::string& server, tools::ToolExecutor& executor,
                      const std::vector<std::shared_ptr<tools::Tool>>& server_tools);
  // Restores the server's tools, last installed first; false without an entry.
  bool remove(const std::string& server, tools::ToolExecutor& executor);
  std::vector<std::string> server_names() const;

 private:
  std::map<std::string, std::vector<OwnedMcpTool>> servers_;
};

}  // namespace nyx::agent_api
