/*
 * Speaks MCP over a transport that it shares with its creator: each call takes a fresh request id,
 * awaits the response and turns an error or a missing result into an exception. The handshake
 * stores the server's capabilities and the listing stores the tools, both under one mutex, so the
 * getters answer without another request.
 */
#include "core/mcp/client.hpp"

#include <fmt/format.h>

#include "base/error.hpp"
#include "base/log.hpp"

namespace nyx::mcp {
namespace {

namespace asio = boost::asio;

// The response's error first, then its result.
const json::Value& checked_result(const JsonRpcResponse& r, std::string_view what,
                                  std::string_view no_result) {
  if (r.error) throw nyx::Error(fmt::format("MCP {} error: {} ({})", what, r.error->message, r.error->code));
  if (!r.result) throw nyx::Error(std::string(no_result));
  // The reference points into r, so callers keep the response in a local until the result has been
  // parsed.
  return *r.result;
}

}  // namespace

McpClient::McpClient(std::string name, std::shared_ptr<McpTransport> transport)
    : name_(std::move(name)), transport_(std::move(transport)) {}

asio::awaitable<InitializeResult> McpClient::initialize() {
  JsonRpcRequest request(next_id(), "initialize", InitializeParams::ours().to_value());
  auto response = co_await transport_->request(std::move(request));
  auto result = InitializeResult::from_json(checked_result(response, "initialize", "No result in response"));
  {
    // The inner scope releases the lock before the co_await below; a coroutine may resume on
    // another thread, and a std::mutex must be unlocked by the thread that locked it.
    std::lock_guard lock(mu_);
    server_capabilities_ = result.capabilities;
  }
  co_await transport_->notify(JsonRpcNotification("notifications/initialized"));
  {
    std::lock_guard lock(mu_);
    // Set only after the notification went out: if notify throws, the capabilities are stored but
    // the client does not count as initialized.
    initialized_ = true;
  }
  log::emit(log::Level::Info, "nyx_code_core::mcp::client",
            fmt::format("MCP client '{}' initialized with server '{}' v{}", name_, result.server_info.name,
                        result.server_info.version),
            {});
  co_return result;
}

asio::awaitable<std::vector<McpTool>> McpClient::list_tools() {
  auto response = co_await transport_->request(JsonRpcRequest(next_id(), "tools/list"));
  auto list = ListToolsResult::from_json(checked_result(response, "list_tools", "No result"));
  {
    // Replaces the whole list. A failed request or parse throws before this point and leaves the
    // earlier cache as it was.
    std::lock_guard lock(mu_);
    tools_ = list.tools;
  }
  co_return std::move(list.tools);
}

asio::awaitable<CallToolResult> McpClient::call_tool(std::string name, json::Value arguments) {
  CallToolParams params{std::move(name), std::move(arguments)};
  auto response = co_await transport_->request(JsonRpcRequest(next_id(), "tools/call", params.to_value()));
  co_return CallToolResult::from_json(checked_result(response, "call_tool", "No result"));
}

std::vector<McpTool> McpClient::get_cached_tools() const {
  std::lock_guard lock(mu_);
  return tools_;
}

ServerCapabilities McpClient::server_capabilities() const {
  std::lock_guard lock(mu_);
  return server_capabilities_;
}

bool McpClient::is_initialized() const {
  std::lock_guard lock(mu_);
  return initialized_;
}

// Closes the transport only; the cached tools, capabilities and initialized flag keep their
// values.
asio::awaitable<void> McpClient::close() { co_await transport_->close(); }

}  // namespace nyx::mcp
