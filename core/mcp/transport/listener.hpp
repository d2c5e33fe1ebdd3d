#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "async/mpsc.hpp"
#include "core/mcp/protocol.hpp"
#include "net/http_client.hpp"

namespace nyx::mcp {

// The server's notifications read from a GET event stream, shared by the two
// HTTP transports. Re-opens the stream 500 ms after it ends or fails, the
// delay doubling (up to 30 s) while attempts keep failing. Ends once the
// transport is closed or gone (its receiver dropped) and, with
// `stop_on_refusal`, when the server answers the GET with a status outside
// 2xx. Notifications nobody takes are dropped when the channel is full
// rather than stalling the stream.
struct ListenerSetup {
  std::string url;
  std::shared_ptr<net::HttpClient> client;
  std::shared_ptr<std::atomic<bool>> connected;
  async::mpsc::Sender<McpNotification> notifications;
  bool stop_on_refusal = false;
  std::string_view log_target;
};

boost::asio::awaitable<void> listen_for_notifications(ListenerSetup setup);

// The notification carried by one event's data, if it is one.
std::optional<McpNotification> notification_in_event(std::string_view event_text);

}  // namespace nyx::mcp
