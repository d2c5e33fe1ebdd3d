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

// MCP over streamable HTTP: every message is a POST to one URL, answered by a
// JSON body or an event stream; the server's session id ("Mcp-Session-Id") is
// sent back on every later POST and ended with a DELETE on close. Once the
// first request is answered (the handshake), a listener keeps a GET event
// stream open in the session for the server's notifications, and stops for
// good when the server answers it with 405.
class StreamableHttpTransport : public McpTransport {
 public:
  static boost::asio::awaitable<std::shared_ptr<StreamableHttpTransport>> connect_with_timeout(
      std::string url, std::map<std::string, std::string> headers, std::uint64_t timeout_secs);

  ~StreamableHttpTransport() override;

  boost::asio::awaitable<JsonRpcResponse> request(JsonRpcRequest request) override;
  boost::asio::awaitable<void> notify(JsonRpcNotification notification) override;
  NotificationReceiver notifications() override;
  boost::asio::awaitable<void> close() override;
  bool is_connected() const override { return connected_->load(); }

  // The session id last received, if any.
  std::optional<std::string> session_id() const;

 private:
  StreamableHttpTransport(std::string url, net::HttpClient client);
  net::HttpHeaders request_headers() const;
  // The listener, once: after the handshake, so it opens in the session.
  void start_listener();
  boost::asio::awaitable<JsonRpcResponse> parse_response(net::StreamedHttpResponse response,
                                                         std::uint64_t id);
  // Answers a request the server made on a POST's event stream (its id and
  // method already judged); a failure is only logged.
  boost::asio::awaitable<void> reply(std::string body);

  std::string url_;
  std::shared_ptr<net::HttpClient> client_;
  std::shared_ptr<std::atomic<bool>> connected_ = std::make_shared<std::atomic<bool>>(true);
  NotificationHandOff notifications_;
  mutable std::mutex mu_;  // guards the three below, never held across an exchange
  std::optional<std::string> session_id_;
  std::optional<async::mpsc::Sender<McpNotification>> listener_notifications_;  // until the listener starts
  std::optional<async::JoinHandle<void>> sse_task_;
};

}  // namespace nyx::mcp
