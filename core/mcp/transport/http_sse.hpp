#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "async/task.hpp"
#include "core/mcp/transport/notification_hand_off.hpp"
#include "core/mcp/transport/transport.hpp"
#include "net/http_client.hpp"

namespace nyx::mcp {

// MCP over HTTP with server-sent events: a listener keeps "{base}/sse" open;
// the stream's "endpoint" event names the URL (resolved against the
// stream's) to which every message is POSTed. Answers arrive as "message"
// events on the stream, or in the body of the POST. One "{base}/health"
// probe at connection, whose outcome changes nothing.
class HttpSseTransport : public McpTransport {
 public:
  static boost::asio::awaitable<std::shared_ptr<HttpSseTransport>> connect_with_timeout(
      std::string url, std::map<std::string, std::string> headers, std::uint64_t timeout_secs);

  ~HttpSseTransport() override;

  boost::asio::awaitable<JsonRpcResponse> request(JsonRpcRequest request) override;
  boost::asio::awaitable<void> notify(JsonRpcNotification notification) override;
  NotificationReceiver notifications() override;
  boost::asio::awaitable<void> close() override;
  bool is_connected() const override { return connected_->load(); }

  struct Session;

 private:
  explicit HttpSseTransport(std::shared_ptr<Session> session);

  std::shared_ptr<Session> session_;
  std::shared_ptr<std::atomic<bool>> connected_ = std::make_shared<std::atomic<bool>>(true);
  NotificationHandOff notifications_;
  std::mutex mu_;  // guards the listener task
  std::optional<async::JoinHandle<void>> sse_task_;
};

}  // namespace nyx::mcp
