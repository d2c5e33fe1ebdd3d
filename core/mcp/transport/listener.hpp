#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "core/mcp/protocol.hpp"
#include "net/http_client.hpp"

namespace nyx::mcp {

// Which transport a listener serves: its log texts and target, and whether a
// refusal ends it.
enum class ListenerFlavour { HttpSse, Streamable };

// The server's event stream, kept open by a GET, shared by the two HTTP
// transports. Re-opens the stream 500 ms after it ends or fails, the delay
// doubling (up to 30 s) while attempts keep failing. Ends once the transport
// is closed, when `on_event` says so and, for streamable HTTP, when the
// server answers the GET with 405 (it offers no such stream).
struct ListenerSetup {
  std::string url;
  std::shared_ptr<net::HttpClient> client;
  std::shared_ptr<std::atomic<bool>> connected;
  ListenerFlavour flavour = ListenerFlavour::HttpSse;
  // Headers of each GET besides "Accept" (the session's, say); none when unset.
  std::function<net::HttpHeaders()> headers;
  // One event: its name and data. False ends the listener.
  std::function<bool(const std::string& name, std::string data)> on_event;
  // A stream that had opened is over; it will be opened again.
  std::function<void()> on_stream_end;
};

boost::asio::awaitable<void> listen_for_notifications(ListenerSetup setup);

// The notification carried by one event's data, if it is one.
std::optional<McpNotification> notification_in_event(std::string_view event_text);
// The same, from the data alone; failures are logged under `log_target`
// unless it is empty.
std::optional<McpNotification> notification_in_data(const std::string& data, std::string_view log_target);

}  // namespace nyx::mcp
