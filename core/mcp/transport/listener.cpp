/*
 * Keeps a server's event stream open and hands each event to the transport that asked for it. The
 * loop opens the stream with a GET, feeds its chunks to an SseReader and passes name and data to
 * on_event; after an end or a failure it sleeps and tries again. The flavour selects the log texts
 * and whether a 405 is final. Separate helpers turn an event's data into a notification, or into
 * nothing when it is not one.
 */
#include "core/mcp/transport/listener.hpp"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "async/clock.hpp"
#include "base/json/error.hpp"
#include "base/json/parser.hpp"
#include "base/log.hpp"
#include "core/mcp/transport/sse_reader.hpp"
#include "net/display_url.hpp"

namespace nyx::mcp {

namespace asio = boost::asio;

namespace {

constexpr std::string_view kHttpSseLogTarget = "nyx_code_core::mcp::transport::http_sse";
constexpr std::string_view kStreamableLogTarget = "nyx_code_core::mcp::transport::streamable_http";

// What differs between the two transports' listeners.
struct ListenerTexts {
  std::string_view target;
  // Applies while no stream has opened; a failure after that is logged as a warning for both
  // flavours.
  log::Level get_failed_level;
  std::string_view get_failed;
  std::string_view stream_error;
};

const ListenerTexts& texts_of(ListenerFlavour flavour) {
  // Static, because the listener keeps the returned reference across its suspensions.
  static const ListenerTexts http_sse{kHttpSseLogTarget, log::Level::Warn, "SSE connection failed",
                                      "SSE stream error"};
  static const ListenerTexts streamable{kStreamableLogTarget, log::Level::Debug,
                                        "Streamable HTTP SSE GET failed", "Streamable HTTP SSE stream error"};
  return flavour == ListenerFlavour::HttpSse ? http_sse : streamable;
}

}  // namespace

// The mere presence of "id" rules a message out, so one with "id": null is not a notification
// either. Empty data is skipped without a log entry.
std::optional<McpNotification> notification_in_data(const std::string& data, std::string_view log_target) {
  if (data.empty()) return std::nullopt;
  try {
    auto msg = json::parse(data, json::kRecordParse);
    // A message with an id is an answer or a request of the server, not a notification.
    if (msg.is_object() && msg.contains("id")) return std::nullopt;
    return McpNotification::from_json_rpc(JsonRpcNotification::from_json(msg));
  } catch (const json::Error& e) {
    if (!log_target.empty())
      log::emit(log::Level::Debug, log_target, "Failed to parse SSE data as JSON-RPC notification",
                {log::Field("error", e.what()), log::Field("data", data)});
    return std::nullopt;
  }
}

std::optional<McpNotification> notification_in_event(std::string_view event_text) {
  return notification_in_data(sse_event_data(event_text), kHttpSseLogTarget);
}

asio::awaitable<void> listen_for_notifications(ListenerSetup s) {
  const ListenerTexts& t = texts_of(s.flavour);
  const std::string shown = net::display_url(s.url);
  std::uint64_t delay_ms = 500;
  auto clock = async::Clock::real();
  while (s.connected->load()) {
    log::emit(log::Level::Debug, t.target, "Connecting to MCP SSE endpoint", {log::Field("url", shown)});
    net::HttpRequest get("GET", s.url);
    // Asked for again on each attempt, so a reconnection carries the headers as they are then.
    // "Accept" is set afterwards and therefore wins over one given here.
    if (s.headers) get.headers = s.headers();
    get.headers.set("Accept", "text/event-stream");
    // Tells a refused or failed GET from a broken stream: it picks the log text and level, and
    // on_stream_end runs only if it is true.
    bool opened = false;
    try {
      auto response = co_await s.client->send_streaming(std::move(get));
      if (response.status < 200 || response.status > 299) {
        // Only the streamable flavour gives up on 405; for HttpSse it is a failure like other
        // statuses and is retried.
        if (s.flavour == ListenerFlavour::Streamable && response.status == 405) {
          log::emit(log::Level::Debug, t.target,
                    fmt::format("Streamable HTTP GET SSE not supported by server (status {}), skipping",
                                response.status),
                    {log::Field("status", response.status)});
          co_return;
        }
        log::emit(log::Level::Warn, t.target, "SSE connection failed with status",
                  {log::Field("status", response.status)});
      } else {
        opened = true;
        log::emit(log::Level::Info, t.target, "Connected to MCP SSE endpoint", {log::Field("url", shown)});
        // Starts the backoff afresh: after this stream ends the wait is 500 ms, and if the next
        // attempt fails, 1000 ms.
        delay_ms = 500;
        // A new reader for each connection, so an event cut off by a broken stream is not joined
        // to the first bytes of the next.
        SseReader reader;
        while (auto chunk = co_await response.body.next()) {
          // Checked for each chunk, so data arriving after the transport closed is not delivered.
          if (!s.connected->load()) co_return;
          for (const auto& event : reader.feed(*chunk)) {
            if (s.on_event(sse_event_name(event), sse_event_data(event))) continue;
            if (s.flavour == ListenerFlavour::HttpSse)
              log::emit(log::Level::Debug, t.target, "SSE notification channel closed", {});
            co_return;
          }
        }
      }
    } catch (const net::HttpError& e) {
      // A cancelled exchange is a request to stop: no log entry, no on_stream_end and no
      // reconnection.
      if (e.kind() == net::HttpErrorKind::Cancelled) co_return;
      log::emit(opened ? log::Level::Warn : t.get_failed_level, t.target,
                opened ? t.stream_error : t.get_failed, {log::Field("error", e.what())});
    } catch (const nyx::Error& e) {
      log::emit(opened ? log::Level::Warn : t.get_failed_level, t.target,
                opened ? t.stream_error : t.get_failed, {log::Field("error", e.what())});
    }
    if (opened) {
      log::emit(log::Level::Debug, t.target, "SSE stream ended, will reconnect", {});
      // Runs before the delay, so whoever waited on the old stream learns of its end without
      // sitting through the sleep.
      if (s.on_stream_end) s.on_stream_end();
    }
    if (!s.connected->load()) co_return;
    log::emit(log::Level::Debug, t.target, "SSE reconnecting after delay",
              {log::Field("delay_ms", delay_ms)});
    co_await clock->sleep(std::chrono::milliseconds(delay_ms));
    // Successive failures wait 500, 1000, 2000, 4000, 8000 and 16000 ms, then 30000, since 32000
    // is over the cap.
    delay_ms = std::min<std::uint64_t>(delay_ms * 2, 30000);
  }
}

}  // namespace nyx::mcp
