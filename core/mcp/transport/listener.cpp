#include "core/mcp/transport/listener.hpp"

#include <algorithm>
#include <chrono>

#include "async/clock.hpp"
#include "base/json/error.hpp"
#include "base/json/parser.hpp"
#include "base/log.hpp"
#include "core/mcp/transport/sse_reader.hpp"

namespace nyx::mcp {

namespace asio = boost::asio;

std::optional<McpNotification> notification_in_event(std::string_view event_text) {
  std::string data = sse_event_data(event_text);
  if (data.empty()) return std::nullopt;
  try {
    auto msg = json::parse(data, json::kRecordParse);
    // A message with an id is an answer or a request of the server, not a notification.
    if (msg.is_object() && msg.contains("id")) return std::nullopt;
    return McpNotification::from_json_rpc(JsonRpcNotification::from_json(msg));
  } catch (const json::Error& e) {
    log::emit(log::Level::Debug, "nyx_code_core::mcp::transport::http_sse",
              "Failed to parse SSE data as JSON-RPC notification",
              {log::Field("error", e.what()), log::Field("data", data)});
    return std::nullopt;
  }
}

asio::awaitable<void> listen_for_notifications(ListenerSetup s) {
  using namespace std::chrono_literals;
  std::uint64_t delay_ms = 500;
  auto clock = async::Clock::real();
  while (s.connected->load() && !s.notifications.is_closed()) {
    net::HttpRequest get("GET", s.url);
    get.headers.set("Accept", "text/event-stream");
    try {
      auto response = co_await s.client->send_streaming(std::move(get));
      if (response.status < 200 || response.status > 299) {
        log::emit(s.stop_on_refusal ? log::Level::Debug : log::Level::Warn, s.log_target,
                  "SSE connection refused", {log::Field("status", response.status)});
        if (s.stop_on_refusal) co_return;
      } else {
        delay_ms = 500;
        SseReader reader;
        while (auto chunk = co_await response.body.next()) {
          if (!s.connected->load()) co_return;
          for (const auto& event : reader.feed(*chunk)) {
            if (auto n = notification_in_event(event)) {
              if (s.notifications.try_send(std::move(*n)).status == async::mpsc::SendStatus::Closed)
                co_return;
            }
          }
        }
      }
    } catch (const net::HttpError& e) {
      if (e.kind() == net::HttpErrorKind::Cancelled) co_return;
      log::emit(log::Level::Warn, s.log_target, "SSE stream error", {log::Field("error", e.what())});
    } catch (const nyx::Error& e) {
      log::emit(log::Level::Warn, s.log_target, "SSE stream error", {log::Field("error", e.what())});
    }
    if (!s.connected->load()) co_return;
    co_await clock->sleep(std::chrono::milliseconds(delay_ms));
    delay_ms = std::min<std::uint64_t>(delay_ms * 2, 30000);
  }
}

}  // namespace nyx::mcp
