#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "async/rwlock.hpp"
#include "base/json/value.hpp"
#include "core/config/mcp_server_config.hpp"
#include "core/mcp/client.hpp"
#include "core/mcp/protocol.hpp"

namespace nyx::mcp {

struct McpServerStatus {
  std::string name;
  bool connected = false;
  bool enabled = false;
  std::size_t tool_count = 0;
  std::optional<std::string> error;
};

// The MCP servers known to one owner and their connections. Each map has its
// own lock; no lock is held while a request goes to a server, so a slow
// server never holds up the others.
class McpManager : public std::enable_shared_from_this<McpManager> {
 public:
  McpManager() = default;
  McpManager(const McpManager&) = delete;
  McpManager& operator=(const McpManager&) = delete;

  // Stores or replaces the configuration; a live connection keeps its old
  // settings. Fails with "MCP server name must not contain '__'".
  boost::asio::awaitable<void> register_server(McpServerConfig config);
  // do_connect, with the outcome recorded in connect_errors.
  boost::asio::awaitable<void> connect(std::string name);
  boost::asio::awaitable<void> do_connect(std::string name);
  boost::asio::awaitable<std::vector<McpServerConfig>> all_configs();

  boost::asio::awaitable<std::vector<std::pair<std::string, McpTool>>> get_all_tools();
  boost::asio::awaitable<std::vector<McpTool>> get_server_tools(std::string name);
  boost::asio::awaitable<std::vector<std::string>> list_connected();
  boost::asio::awaitable<std::map<std::string, McpServerStatus>> get_status();

  // "mcp__{server}__{tool}": splits at the first "__" after the prefix.
  static std::pair<std::string, std::string> parse_tool_name(std::string_view full_name);
  // Stamps the server's activity before sending, whatever the outcome.
  boost::asio::awaitable<CallToolResult> call_tool(std::string full_name, json::Value arguments);

  boost::asio::awaitable<void> disconnect(std::string name);
  boost::asio::awaitable<bool> remove_server(std::string name);
  // Disconnects servers with no activity since now - idle_ms; gives their names.
  boost::asio::awaitable<std::vector<std::string>> disconnect_idle(std::uint64_t idle_ms);

 private:
  async::RwLock clients_mu_;
  std::map<std::string, std::shared_ptr<McpClient>> clients_;
  async::RwLock configs_mu_;
  std::map<std::string, McpServerConfig> configs_;
  async::RwLock errors_mu_;
  std::map<std::string, std::string> connect_errors_;
  async::RwLock activity_mu_;
  std::map<std::string, std::uint64_t> last_activity_;
};

}  // namespace nyx::mcp
