#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "async/process.hpp"
#include "core/mcp/transport/notification_hand_off.hpp"
#include "core/mcp/transport/pending_requests.hpp"
#include "core/mcp/transport/pipe_writer.hpp"
#include "core/mcp/transport/transport.hpp"

namespace nyx::mcp {

// An MCP server run as a child process (in its own process group), speaking
// one JSON message per line over its stdin and stdout. Its stderr is drained
// to the debug log so a chatty server never blocks on a full pipe.
class StdioTransport : public McpTransport {
 public:
  // Longest line read from the server; a longer one is dropped.
  static constexpr std::size_t kMaxLineBytes = std::size_t{16} << 20;

  // Starts `command` with `args`, this process's environment with `env` set
  // over it. Fails with "Failed to spawn MCP server: {command} {args}".
  static boost::asio::awaitable<std::shared_ptr<StdioTransport>> spawn_with_timeout(
      std::string command, std::vector<std::string> args, std::map<std::string, std::string> env,
      std::uint64_t timeout_secs);

  ~StdioTransport() override;

  boost::asio::awaitable<JsonRpcResponse> request(JsonRpcRequest request) override;
  boost::asio::awaitable<void> notify(JsonRpcNotification notification) override;
  NotificationReceiver notifications() override;
  boost::asio::awaitable<void> close() override;
  bool is_connected() const override { return connected_.load(); }

 private:
  StdioTransport() = default;

  std::shared_ptr<PipeWriter> stdin_;
  std::shared_ptr<PendingRequests> pending_;
  std::mutex child_mu_;
  std::optional<async::Child> child_;
  NotificationHandOff notifications_;
  std::atomic<bool> connected_{true};
};

}  // namespace nyx::mcp
