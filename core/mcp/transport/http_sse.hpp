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

// MCP over plain HTTP: each message is a POST to "{base}/message" whose
// response body carries the answer; a listener keeps "{base}/sse" open for
// the server's notifications. One "{base}/health" probe at connection, whose
// outcome changes nothing.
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

 private:
  HttpSseTransport(std::string base_url, net::HttpClient client);

  std::string base_url_;
  std::shared_ptr<net::HttpClient> client_;
  std::shared_ptr<std::atomic<bool>> connected_ = std::make_shared<std::atomic<bool>>(true);
  NotificationHandOff notifications_;
  std::mutex mu_;  // guards the listener task
  std::optional<async::JoinHandle<void>> sse_task_;
};

}  // namespace nyx::mcp
