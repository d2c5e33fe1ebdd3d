#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/mcp/transport/transport.hpp"

namespace nyx::mcp {

// An MCP server run as a child process (in its own process group), speaking
// one JSON message per line over its stdin and stdout. Its stderr is drained
// to the debug log so a chatty server never blocks on a full pipe. The
// connection ends, for every request waiting on it, as soon as the server's
// stdout ends, the server exits or its stdin cannot be written: the child is
// then killed and reaped.
class StdioTransport : public McpTransport {
 public:
  // Longest line read from the server; a longer one is dropped, and fails the
  // request it answers.
  static constexpr std::size_t kMaxLineBytes = std::size_t{16} << 20;

  // Starts `command` with `args`, this process's environment with `env` set
  // over it; `name` is the server's name in errors. Fails with "Failed to
  // spawn MCP server: {command} {args}".
  static boost::asio::awaitable<std::shared_ptr<StdioTransport>> spawn_with_timeout(
      std::string name, std::string command, std::vector<std::string> args,
      std::map<std::string, std::string> env, std::uint64_t timeout_secs);

  ~StdioTransport() override;

  boost::asio::awaitable<JsonRpcResponse> request(JsonRpcRequest request) override;
  boost::asio::awaitable<void> notify(JsonRpcNotification notification) override;
  NotificationReceiver notifications() override;
  // Kills and reaps the child; requests still waiting fail with "MCP server
  // '{name}' closed its connection".
  boost::asio::awaitable<void> close() override;
  bool is_connected() const override;

  // The child's pid; -1 once it has been taken down.
  int pid() const;

  struct Connection;

 private:
  explicit StdioTransport(std::shared_ptr<Connection> c) : c_(std::move(c)) {}

  std::shared_ptr<Connection> c_;
};

}  // namespace nyx::mcp
