/*
 * Exchanges JSON-RPC messages with a server by one POST each. A request stores the session id from
 * the response headers, reads the body until its answer is found and only then starts the
 * listener, so the listener opens with the id the first answered exchange gave. Requests of the
 * server met on the way are answered by POSTs of their own. The connected flag is shared with the
 * listener; the mutex guards the session id, the listener's sender and its task. Closing clears
 * the flag before it ends the session and aborts the listener.
 */
#include "core/mcp/transport/streamable_http.hpp"

#include <fmt/format.h>

#include "async/runtime.hpp"
#include "base/error.hpp"
#include "base/json/error.hpp"
#include "base/json/parser.hpp"
#include "base/log.hpp"
#include "core/mcp/transport/http_headers.hpp"
#include "core/mcp/transport/listener.hpp"
#include "core/mcp/transport/server_message.hpp"
#include "core/mcp/transport/sse_reader.hpp"
#include "net/display_url.hpp"

namespace nyx::mcp {
namespace {

namespace asio = boost::asio;
constexpr std::string_view kStreamableTarget = "nyx_code_core::mcp::transport::streamable_http";
constexpr std::size_t kStreamableNotificationCapacity = 256;

}  // namespace

StreamableHttpTransport::StreamableHttpTransport(std::string url, net::HttpClient client)
    : url_(std::move(url)), client_(std::make_shared<net::HttpClient>(std::move(client))) {}

StreamableHttpTransport::~StreamableHttpTransport() = default;  // dropping the handle aborts the listener

asio::awaitable<std::shared_ptr<StreamableHttpTransport>> StreamableHttpTransport::connect_with_timeout(
    std::string url, std::map<std::string, std::string> headers, std::uint64_t timeout_secs) {
  std::shared_ptr<StreamableHttpTransport> t(new StreamableHttpTransport(
      trim_trailing_slashes(std::move(url)), mcp_http_client(timeout_secs, headers)));
  // The channel exists before any listener does, so the receiver can be handed out at once and the
  // sender waits for the first answered request.
  auto [tx, rx] = async::mpsc::channel<McpNotification>(kStreamableNotificationCapacity);
  t->notifications_.hold(std::move(rx));
  t->listener_notifications_.emplace(std::move(tx));
  co_return t;
}

void StreamableHttpTransport::start_listener() {
  std::lock_guard lock(mu_);
  // The sender doubles as the "not started yet" mark. As it is tested under the mutex, a request
  // finishing during close() either stores its task before close() takes it, or finds the sender
  // gone and starts nothing.
  if (!listener_notifications_ || !connected_->load()) return;
  ListenerSetup setup;
  setup.url = url_;
  setup.client = client_;
  setup.connected = connected_;
  setup.flavour = ListenerFlavour::Streamable;
  // The listener may outlive the transport: it holds no handle on it.
  std::optional<std::string> session = session_id_;
  setup.headers = [session] {
    net::HttpHeaders h;
    if (session && is_sendable_header_value(*session)) h.set("Mcp-Session-Id", *session);
    return h;
  };
  // Returns false only when a notification meets a closed channel. Data that is no notification
  // gives true, and so does a notification that a full channel turns away.
  setup.on_event = [tx = std::move(*listener_notifications_)](const std::string&, std::string data) mutable {
    auto note = notification_in_data(data, {});
    return !note || tx.try_send(std::move(*note)).status != async::mpsc::SendStatus::Closed;
  };
  // Moving out of the optional leaves it engaged, so without this reset a second request would
  // start another listener.
  listener_notifications_.reset();
  sse_task_.emplace(async::spawn(listen_for_notifications(std::move(setup))));
}

std::optional<std::string> StreamableHttpTransport::session_id() const {
  std::lock_guard lock(mu_);
  return session_id_;
}

// Takes the mutex through session_id(), so it must not be called with the mutex held.
net::HttpHeaders StreamableHttpTransport::request_headers() const {
  net::HttpHeaders h;
  h.set("Accept", "application/json, text/event-stream");
  if (auto id = session_id(); id && is_sendable_header_value(*id)) h.set("Mcp-Session-Id", *id);
  return h;
}

asio::awaitable<JsonRpcResponse> StreamableHttpTransport::request(JsonRpcRequest request) {
  if (!connected_->load()) throw nyx::Error("Transport not connected");
  const std::uint64_t id = request.id;
  net::HttpRequest post("POST", url_, request.to_text());
  post.headers = request_headers();
  net::StreamedHttpResponse response;
  try {
    response = co_await client_->send_streaming(std::move(post));
  } catch (const std::exception& e) {
    throw nyx::Error(fmt::format("Streamable HTTP POST to {} failed", net::display_url(url_)), e);
  }
  if (response.status < 200 || response.status > 299)
    throw nyx::Error(co_await http_failure_text(std::move(response)));
  // Stored before the body is read, so replies sent while the event stream is still open already
  // carry the id. A response without the header keeps the earlier id.
  if (auto sid = response.headers.get("Mcp-Session-Id"); sid && is_visible_ascii(*sid)) {
    std::lock_guard lock(mu_);
    session_id_ = *sid;
  }
  auto answer = co_await parse_response(std::move(response), id);
  // Reached only once an answer was read; after a failed request the sender is still there for the
  // next one to start the listener.
  start_listener();
  co_return answer;
}

asio::awaitable<JsonRpcResponse> StreamableHttpTransport::parse_response(net::StreamedHttpResponse response,
                                                                         std::uint64_t id) {
  std::string content_type;
  if (auto ct = response.headers.get("Content-Type"); ct && is_visible_ascii(*ct)) content_type = *ct;
  // A substring search, so "text/event-stream; charset=utf-8" matches too. A missing or unreadable
  // type leaves the string empty and the body is read as JSON.
  if (content_type.find("text/event-stream") != std::string::npos) {
    SseReader reader;
    try {
      while (auto chunk = co_await response.body.next()) {
        for (const auto& event : reader.feed(*chunk)) {
          std::string data = sse_event_data(event);
          if (data.empty()) continue;
          // Notifications and requests of the server may come first: only the answer ends the read.
          auto msg = read_server_message(data);
          if (auto* answer = std::get_if<ServerMessage::Answer>(&msg.value)) {
            // An answer with another id, or none, is passed over: while waiting for id 7, an
            // answer to 6 does not end the loop.
            if (answer->response.id == id) co_return std::move(answer->response);
          } else if (auto* asked = std::get_if<ServerMessage::Request>(&msg.value)) {
            // Reading pauses until this exchange is over. A refused or failed reply is logged
            // inside reply(), so it does not cost the caller the answer.
            co_await reply(reply_to_server_request(asked->id, asked->method));
          }
        }
      }
    } catch (const std::exception& e) {
      throw nyx::Error("SSE stream error", e);
    }
    // Stands outside the try block, so this error is not wrapped as "SSE stream error".
    throw nyx::Error("SSE stream ended without a JSON-RPC response");
  }
  try {
    std::string body = co_await response.body.read_all();
    co_return JsonRpcResponse::parse(body);
  } catch (const std::exception& e) {
    throw nyx::Error("Failed to parse JSON-RPC response", e);
  }
}

asio::awaitable<void> StreamableHttpTransport::reply(std::string body) {
  net::HttpRequest post("POST", url_, std::move(body));
  post.headers = request_headers();
  try {
    auto response = co_await client_->send(std::move(post));
    if (response.status < 200 || response.status > 299)
      log::emit(log::Level::Warn, kStreamableTarget, "Streamable HTTP reply to a server request was refused",
                {log::Field("status", response.status)});
  } catch (const std::exception& e) {
    log::emit(log::Level::Warn, kStreamableTarget,
              fmt::format("Streamable HTTP reply to a server request failed: {}", e.what()), {});
  }
}

// A failed exchange throws, but a status outside 200 to 299 is only logged and the caller sees
// success.
asio::awaitable<void> StreamableHttpTransport::notify(JsonRpcNotification notification) {
  if (!connected_->load()) throw nyx::Error("Transport not connected");
  net::HttpRequest post("POST", url_, notification.to_text());
  post.headers = request_headers();
  std::uint16_t status = 0;
  try {
    auto response = co_await client_->send(std::move(post));
    status = response.status;
  } catch (const std::exception& e) {
    throw nyx::Error(fmt::format("Streamable HTTP notification to {} failed", net::display_url(url_)), e);
  }
  if (status < 200 || status > 299)
    log::emit(log::Level::Warn, kStreamableTarget, "Streamable HTTP notification returned non-success status",
              {log::Field("status", status)});
}

NotificationReceiver StreamableHttpTransport::notifications() { return notifications_.take(); }

asio::awaitable<void> StreamableHttpTransport::close() {
  // Cleared first, so new requests and notifications are refused while the session is being ended.
  connected_->store(false);
  if (auto id = session_id(); id && is_sendable_header_value(*id)) {
    // Best effort: a failed DELETE is ignored, so the listener is still stopped below.
    net::HttpRequest del("DELETE", url_);
    del.headers.set("Mcp-Session-Id", *id);
    try {
      (void)co_await client_->send_streaming(std::move(del));
    } catch (const std::exception&) {
    }
  }
  std::optional<async::JoinHandle<void>> task;
  {
    std::lock_guard lock(mu_);
    // Moved out under the lock and awaited after it, so the mutex is not held while the coroutine
    // is suspended.
    task = std::move(sse_task_);
    sse_task_.reset();
    listener_notifications_.reset();  // a listener never started: its receiver ends now
  }
  if (task) co_await task->abort();
}

}  // namespace nyx::mcp
