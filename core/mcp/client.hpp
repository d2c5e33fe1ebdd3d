#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/mcp/protocol.hpp"
#include "core/mcp/transport/transport.hpp"

namespace nyx::mcp {

// One live connection to one MCP server: numbers its requests from 1, runs
// the handshake, lists the tools once and calls them. Shared by the tasks
// that use it; no lock is held while a request is out.
class McpClient {
 public:
  McpClient(std::string name, std::shared_ptr<McpTransport> transport);

  // "initialize" then "notifications/initialized". Fails with
  // "MCP initialize error: {message} ({code})" or "No result in response".
  boost::asio::awaitable<InitializeResult> initialize();
  // The first page of "tools/list", kept as the cache. Fails with
  // "MCP list_tools error: {} ({})" or "No result".
  boost::asio::awaitable<std::vector<McpTool>> list_tools();
  // A result with isError set is a result. Fails with "MCP call_tool error: {} ({})" or "No result".
  boost::asio::awaitable<CallToolResult> call_tool(std::string name, json::Value arguments);

  std::vector<McpTool> get_cached_tools() const;
  ServerCapabilities server_capabilities() const;
  bool is_initialized() const;
  bool is_connected() const { return transport_->is_connected(); }
  boost::asio::awaitable<void> close();

  const std::string& name() const { return name_; }

 private:
  std::uint64_t next_id() { return next_request_id_.fetch_add(1); }

  std::string name_;
  std::shared_ptr<McpTransport> transport_;
  std::atomic<std::uint64_t> next_request_id_{1};
  mutable std::mutex mu_;  // guards the three below, never held across a request
  ServerCapabilities server_capabilities_;
  std::vector<McpTool> tools_;
  bool initialized_ = false;
};

}  // namespace nyx::mcp
