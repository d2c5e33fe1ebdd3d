#include "core/mcp/transport/http_sse.hpp"

#include <fmt/format.h>

#include "async/runtime.hpp"
#include "base/error.hpp"
#include "base/log.hpp"
#include "core/mcp/transport/http_headers.hpp"
#include "core/mcp/transport/listener.hpp"

namespace nyx::mcp {
namespace {

namespace asio = boost::asio;
constexpr std::string_view kHttpSseTarget = "nyx_code_core::mcp::transport::http_sse";
constexpr std::size_t kHttpSseNotificationCapacity = 256;

}  // namespace

HttpSseTransport::HttpSseTransport(std::string base_url, net::HttpClient client)
    : base_url_(std::move(base_url)), client_(std::make_shared<net::HttpClient>(std::move(client))) {}

HttpSseTransport::~HttpSseTransport() = default;  // dropping the handle aborts the listener

asio::awaitable<std::shared_ptr<HttpSseTransport>> HttpSseTransport::connect_with_timeout(
    std::string url, std::map<std::string, std::string> headers, std::uint64_t timeout_secs) {
  std::shared_ptr<HttpSseTransport> t(
      new HttpSseTransport(trim_trailing_slashes(std::move(url)), mcp_http_client(timeout_secs, headers)));
  try {
    (void)co_await t->client_->send(net::HttpRequest("GET", t->base_url_ + "/health"));
  } catch (const std::exception&) {
    log::emit(log::Level::Debug, kHttpSseTarget,
              "MCP server health check failed (non-fatal, will attempt SSE connection)",
              {log::Field("url", t->base_url_)});
  }
  auto [tx, rx] = async::mpsc::channel<McpNotification>(kHttpSseNotificationCapacity);
  t->notifications_.hold(std::move(rx));
  ListenerSetup setup{t->base_url_ + "/sse", t->client_, t->connected_, std::move(tx), false, kHttpSseTarget};
  t->sse_task_.emplace(async::spawn(listen_for_notifications(std::move(setup))));
  co_return t;
}

asio::awaitable<JsonRpcResponse> HttpSseTransport::request(JsonRpcRequest request) {
  if (!connected_->load()) throw nyx::Error("Transport not connected");
  const std::string target = base_url_ + "/message";
  net::StreamedHttpResponse response;
  try {
    response = co_await client_->send_streaming(net::HttpRequest("POST", target, request.to_text()));
  } catch (const std::exception& e) {
    throw nyx::Error(fmt::format("HTTP request to {} failed", target), e);
  }
  if (response.status < 200 || response.status > 299)
    throw nyx::Error(co_await http_failure_text(std::move(response)));
  try {
    std::string body = co_await response.body.read_all();
    co_return JsonRpcResponse::parse(body);
  } catch (const std::exception& e) {
    throw nyx::Error("Failed to parse JSON-RPC response", e);
  }
}

asio::awaitable<void> HttpSseTransport::notify(JsonRpcNotification notification) {
  if (!connected_->load()) throw nyx::Error("Transport not connected");
  const std::string target = base_url_ + "/message";
  std::uint16_t status = 0;
  try {
    status = (co_await client_->send(net::HttpRequest("POST", target, notification.to_text()))).status;
  } catch (const std::exception& e) {
    throw nyx::Error(fmt::format("HTTP notification to {} failed", target), e);
  }
  if (status < 200 || status > 299)
    log::emit(log::Level::Warn, kHttpSseTarget, "MCP notification returned non-success status",
              {log::Field("status", status)});
}

NotificationReceiver HttpSseTransport::notifications() { return notifications_.take(); }

asio::awaitable<void> HttpSseTransport::close() {
  connected_->store(false);
  std::optional<async::JoinHandle<void>> task;
  {
    std::lock_guard lock(mu_);
    task = std::move(sse_task_);
    sse_task_.reset();
  }
  if (task) co_await task->abort();
}

}  // namespace nyx::mcp
