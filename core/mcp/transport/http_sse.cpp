/*
 * Carries MCP messages out by POST and takes the server's messages from one long-lived event
 * stream. Connecting builds a shared Session and spawns the listener, whose callbacks record the
 * announced endpoint and route answers to the pending requests. A request registers itself, waits
 * for the endpoint, posts, and takes its answer from the POST body or from the stream. When the
 * stream ends, the endpoint is cleared and the waiting requests fail, while the listener tries to
 * open a new stream.
 */
#include "core/mcp/transport/http_sse.hpp"

#include <fmt/format.h>
#include <boost/asio/this_coro.hpp>

#include "async/notify.hpp"
#include "async/runtime.hpp"
#include "async/timeout.hpp"
#include "base/error.hpp"
#include "base/log.hpp"
#include "core/mcp/transport/http_headers.hpp"
#include "core/mcp/transport/listener.hpp"
#include "core/mcp/transport/pending_requests.hpp"
#include "core/mcp/transport/server_message.hpp"
#include "net/display_url.hpp"
#include "net/url_parts.hpp"

namespace nyx::mcp {

namespace asio = boost::asio;

// What the transport shares with its listener: the answers still awaited and
// the endpoint the current stream announced.
struct HttpSseTransport::Session {
  std::string base_url;
  std::string stream_url;
  std::shared_ptr<net::HttpClient> client;
  std::shared_ptr<PendingRequests> pending;
  std::uint64_t timeout_secs = 0;

  std::mutex mu;
  std::optional<std::string> endpoint;  // the announced URL, while its stream lasts
  // Signalled when the endpoint is cleared as well as when it is set, so a woken waiter must read
  // the endpoint again.
  async::Notify endpoint_changed;

  std::optional<std::string> current_endpoint() {
    std::lock_guard lock(mu);
    return endpoint;
  }
  void set_endpoint(std::optional<std::string> url) {
    {
      std::lock_guard lock(mu);
      endpoint = std::move(url);
    }
    // Notifies after mu is released, so a waiter that resumes at once can lock it to read the new
    // value.
    endpoint_changed.notify_waiters();
  }
};

namespace {

using Session = HttpSseTransport::Session;

constexpr std::string_view kHttpSseTarget = "nyx_code_core::mcp::transport::http_sse";
// Once this many notifications are queued unread, further ones are dropped and the stream keeps
// being read.
constexpr std::size_t kHttpSseNotificationCapacity = 256;

bool is_success(std::uint16_t status) { return status >= 200 && status <= 299; }

// The request's body and bearer token go to the announced URL: only on the
// stream's own origin.
void take_endpoint(Session& s, std::string_view announced) {
  while (!announced.empty() && (announced.back() == ' ' || announced.back() == '\r'))
    announced.remove_suffix(1);
  // The announced text may be relative: on a stream at /sse, "/messages" becomes /messages on the
  // same host. A refused or unresolvable one leaves the current endpoint as it was, so requests
  // without an endpoint go on waiting until their deadline.
  auto url = net::resolve_url(s.stream_url, announced);
  if (!url || net::url_origin(*url) != net::url_origin(s.stream_url)) {
    log::emit(log::Level::Warn, kHttpSseTarget, "MCP SSE endpoint refused: not on the stream's origin",
              {log::Field("endpoint", net::display_url(announced))});
    return;
  }
  s.set_endpoint(std::move(url));
}

// Answers a request the server made on the stream (its id and method judged).
asio::awaitable<void> reply_to_server(std::shared_ptr<Session> s, std::string body) {
  // Without an endpoint the reply is dropped. This happens when the server asks before announcing
  // one, or when the stream has ended meanwhile.
  auto target = s->current_endpoint();
  if (!target) co_return;
  // The coroutine runs detached with no caller to receive an error, so failures end in the log.
  try {
    auto response = co_await s->client->send(net::HttpRequest("POST", *target, std::move(body)));
    if (!is_success(response.status))
      log::emit(log::Level::Warn, kHttpSseTarget, "MCP SSE reply to a server request was refused",
                {log::Field("status", response.status)});
  } catch (const std::exception& e) {
    log::emit(log::Level::Warn, kHttpSseTarget, "MCP SSE reply to a server request failed",
              {log::Field("error", e.what())});
  }
}

// One event of the stream; false once nobody can take notifications.
bool on_stream_event(const std::shared_ptr<Session>& s, async::mpsc::Sender<McpNotification>& notifications,
                     const std::string& name, std::string data) {
  if (name == "endpoint") {
    take_endpoint(*s, data);
    return true;
  }
  // Events of other names and messages without data are ignored, and the stream goes on.
  if (name != "message" || data.empty()) return true;
  auto msg = read_server_message(data);
  if (auto* answer = std::get_if<ServerMessage::Answer>(&msg.value)) {
    if (answer->response.id) s->pending->answer(*answer->response.id, std::move(answer->response));
  } else if (auto* asked = std::get_if<ServerMessage::Request>(&msg.value)) {
    // Detached so that a slow reply POST does not hold up the reading of later events, among them
    // answers that requests wait for. The coroutine's own shared_ptr keeps the session alive
    // meanwhile.
    async::spawn(reply_to_server(s, reply_to_server_request(asked->id, asked->method))).detach();
  } else if (auto* note = std::get_if<ServerMessage::Notification>(&msg.value)) {
    // Nobody may be taking notifications: drop them rather than stall the stream.
    return notifications.try_send(std::move(note->notification)).status != async::mpsc::SendStatus::Closed;
  } else {
    log::emit(log::Level::Debug, kHttpSseTarget, "Failed to parse SSE data as JSON-RPC notification",
              {log::Field("error", "not a JSON-RPC message"), log::Field("data", data)});
  }
  return true;
}

// The endpoint to post to, waiting for the stream to announce it until `deadline`.
asio::awaitable<std::string> endpoint_before(std::shared_ptr<Session> s,
                                             std::optional<PendingRequests::Clock::time_point> deadline) {
  for (;;) {
    // Taken before the endpoint is read: an announcement arriving between the check and the wait
    // would otherwise be missed.
    auto changed = s->endpoint_changed.notified();
    if (auto url = s->current_endpoint()) co_return *url;
    if (!deadline) {
      co_await changed.wait();
      continue;
    }
    // Computed anew on each pass, so wake-ups do not extend the deadline: if a cleared endpoint
    // wakes the waiter 10 s into a 30 s wait, 20 s remain.
    const auto left = *deadline - PendingRequests::Clock::now();
    if (left <= PendingRequests::Clock::duration::zero() ||
        !co_await async::with_timeout(left, changed.wait()))
      throw nyx::Error(fmt::format("MCP server at {} announced no message endpoint within {}s",
                                   net::display_url(s->stream_url), s->timeout_secs));
  }
}

}  // namespace

HttpSseTransport::HttpSseTransport(std::shared_ptr<Session> session) : session_(std::move(session)) {}

HttpSseTransport::~HttpSseTransport() = default;  // dropping the handle aborts the listener

asio::awaitable<std::shared_ptr<HttpSseTransport>> HttpSseTransport::connect_with_timeout(
    std::string url, std::map<std::string, std::string> headers, std::uint64_t timeout_secs) {
  // Prefers the runtime's executor for the pending requests and falls back to the one running this
  // coroutine.
  auto* rt = async::Runtime::current();
  async::Executor ex = rt ? rt->executor() : async::Executor(co_await asio::this_coro::executor);
  auto s = std::make_shared<Session>();
  // Trimmed first so that the appended paths get a single slash: a base ending in "/mcp/" gives
  // "/mcp/sse", not "/mcp//sse".
  s->base_url = trim_trailing_slashes(std::move(url));
  s->stream_url = s->base_url + "/sse";
  s->client = std::make_shared<net::HttpClient>(mcp_http_client(timeout_secs, headers));
  s->pending = PendingRequests::create(ex, timeout_secs);
  s->timeout_secs = timeout_secs;
  // The constructor is private, so std::make_shared could not call it.
  std::shared_ptr<HttpSseTransport> t(new HttpSseTransport(s));
  // Any HTTP status is accepted here, and an exception is only logged. The probe is awaited,
  // though, so a slow server delays the start of the listener.
  try {
    (void)co_await s->client->send(net::HttpRequest("GET", s->base_url + "/health"));
  } catch (const std::exception&) {
    log::emit(log::Level::Debug, kHttpSseTarget,
              "MCP server health check failed (non-fatal, will attempt SSE connection)",
              {log::Field("url", net::display_url(s->base_url))});
  }
  auto [tx, rx] = async::mpsc::channel<McpNotification>(kHttpSseNotificationCapacity);
  t->notifications_.hold(std::move(rx));
  ListenerSetup setup;
  setup.url = s->stream_url;
  setup.client = s->client;
  // The same flag as the transport's, which is how close() reaches the listener's loop.
  setup.connected = t->connected_;
  setup.flavour = ListenerFlavour::HttpSse;
  // Captures the session, not the transport, so a running listener does not keep the transport
  // alive and its destructor can still run.
  setup.on_event = [s, tx = std::move(tx)](const std::string& name, std::string data) mutable {
    return on_stream_event(s, tx, name, std::move(data));
  };
  // The session ended with its stream: its answers will not come.
  setup.on_stream_end = [weak = std::weak_ptr<Session>(s)] {
    auto s = weak.lock();
    if (!s) return;
    // Cleared before the waiting requests fail, so a caller that retries at once waits for the
    // next stream's endpoint and does not post to the old one.
    s->set_endpoint(std::nullopt);
    s->pending->fail_waiting("MCP SSE stream ended before the answer came");
  };
  // Started last, when the callbacks and the receiver are in place. The transport is returned
  // without waiting for an endpoint; the first request does that.
  t->sse_task_.emplace(async::spawn(listen_for_notifications(std::move(setup))));
  co_return t;
}

asio::awaitable<JsonRpcResponse> HttpSseTransport::request(JsonRpcRequest request) {
  if (!connected_->load()) throw nyx::Error("Transport not connected");
  // A copy of its own keeps the session alive across the suspensions below, even if the transport
  // is destroyed.
  auto s = session_;
  const std::uint64_t id = request.id;
  // Registered before the POST because the answer can arrive on the stream before the POST itself
  // returns. The ticket's deadline also bounds the wait for the endpoint.
  auto ticket = s->pending->add(id);
  std::exception_ptr failed;
  std::string target;
  net::StreamedHttpResponse response;
  try {
    target = co_await endpoint_before(s, ticket.deadline);
    response = co_await s->client->send_streaming(net::HttpRequest("POST", target, request.to_text()));
  } catch (...) {
    failed = std::current_exception();
  }
  if (failed) {
    // Each exit that does not go on to wait for the answer must forget the ticket, or its entry
    // would stay behind among the pending requests.
    s->pending->forget(ticket);
    // An empty target means the endpoint wait failed, and that error already explains itself. A
    // cancellation is passed on unwrapped so that callers can still recognise it.
    if (target.empty() || async::is_operation_aborted(failed)) std::rethrow_exception(failed);
    try {
      std::rethrow_exception(failed);
    } catch (const std::exception& e) {
      throw nyx::Error(fmt::format("HTTP request to {} failed", net::display_url(target)), e);
    }
  }
  if (!is_success(response.status)) {
    s->pending->forget(ticket);
    throw nyx::Error(co_await http_failure_text(std::move(response)));
  }
  // The answer may come in the body; else ("Accepted") on the stream.
  std::string body;
  try {
    body = co_await response.body.read_all();
  } catch (...) {
    failed = std::current_exception();
  }
  if (failed) {
    s->pending->forget(ticket);
    if (async::is_operation_aborted(failed)) std::rethrow_exception(failed);
    try {
      std::rethrow_exception(failed);
    } catch (const std::exception& e) {
      throw nyx::Error("Failed to parse JSON-RPC response", e);
    }
  }
  // A body without a brace, such as "Accepted", cannot hold a JSON object, so parsing is skipped.
  if (body.find('{') != std::string::npos) {
    auto msg = read_server_message(body);
    // Only the answer to this very request counts: with id 8 sent, a body answering id 7 is passed
    // over and the wait moves to the stream.
    if (auto* answer = std::get_if<ServerMessage::Answer>(&msg.value); answer && answer->response.id == id) {
      s->pending->forget(ticket);
      co_return std::move(answer->response);
    }
  }
  co_return co_await PendingRequests::wait(s->pending, std::move(ticket));
}

asio::awaitable<void> HttpSseTransport::notify(JsonRpcNotification notification) {
  if (!connected_->load()) throw nyx::Error("Transport not connected");
  auto s = session_;
  // A notification gets no answer, so it takes no ticket, just a deadline for the endpoint wait.
  const std::string target = co_await endpoint_before(s, s->pending->deadline_from_now());
  std::uint16_t status = 0;
  std::exception_ptr failed;
  try {
    status = (co_await s->client->send(net::HttpRequest("POST", target, notification.to_text()))).status;
  } catch (...) {
    failed = std::current_exception();
  }
  if (failed) {
    if (async::is_operation_aborted(failed)) std::rethrow_exception(failed);
    try {
      std::rethrow_exception(failed);
    } catch (const std::exception& e) {
      throw nyx::Error(fmt::format("HTTP notification to {} failed", net::display_url(target)), e);
    }
  }
  // Unlike in request(), a refusal by status is logged and not thrown; only a failed exchange
  // reaches the caller.
  if (!is_success(status))
    log::emit(log::Level::Warn, kHttpSseTarget, "MCP notification returned non-success status",
              {log::Field("status", status)});
}

NotificationReceiver HttpSseTransport::notifications() { return notifications_.take(); }

asio::awaitable<void> HttpSseTransport::close() {
  // Cleared first, so new calls are refused and the listener will not reconnect while the rest is
  // shut down.
  connected_->store(false);
  std::optional<async::JoinHandle<void>> task;
  {
    std::lock_guard lock(mu_);
    // Moved out under the lock so that one caller alone aborts the task, and the mutex is not held
    // across the co_await.
    task = std::move(sse_task_);
    sse_task_.reset();
  }
  if (task) co_await task->abort();
  // Requests still waiting for an answer fail here, once the listener has stopped delivering.
  session_->pending->close("Transport not connected");
}

}  // namespace nyx::mcp
