#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include <boost/asio/awaitable.hpp>

#include "async/mpsc.hpp"
#include "core/mcp/protocol.hpp"

namespace nyx::mcp {

using NotificationReceiver = async::mpsc::Receiver<McpNotification>;

// How one MCP client exchanges JSON-RPC messages with one server, whatever
// carries them. Used from many tasks at once, through a shared handle. A
// response carrying an "error" member is a successful request(): judging it is
// the client's business.
class McpTransport {
 public:
  virtual ~McpTransport() = default;

  // The answer to `request`, matched by its id.
  virtual boost::asio::awaitable<JsonRpcResponse> request(JsonRpcRequest request) = 0;
  virtual boost::asio::awaitable<void> notify(JsonRpcNotification notification) = 0;
  // The server's notifications; only the first caller gets them, later ones a
  // receiver that has already ended.
  virtual NotificationReceiver notifications() = 0;
  // Ends the connection; a second close does nothing.
  virtual boost::asio::awaitable<void> close() = 0;
  virtual bool is_connected() const = 0;
};

// A request deadline of `secs` seconds; nullopt when too far to represent.
inline std::optional<std::chrono::milliseconds> request_deadline(std::uint64_t secs) {
  constexpr std::uint64_t kMaxSecs = std::uint64_t{1} << 40;
  if (secs > kMaxSecs) return std::nullopt;
  return std::chrono::milliseconds(secs * 1000);
}

}  // namespace nyx::mcp
