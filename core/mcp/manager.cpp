/*
 * Keeps the registry of MCP servers: configs, live clients, last connect errors and times of last
 * use, each map behind its own async lock. A server is registered first and then connected, which
 * builds a transport, does the handshake and lists the tools before the client becomes visible to
 * others. Tool calls arrive under a combined name, which is split to find the client. Where
 * several locks are held, the order is configs, clients, then errors or activity; keep to it, or
 * two coroutines can wait on each other. Network and process work runs with no lock held.
 */
#include "core/mcp/manager.hpp"

#include <exception>

#include <fmt/format.h>

#include "base/error.hpp"
#include "base/log.hpp"
#include "base/numeric/saturating.hpp"
#include "base/time/clock.hpp"
#include "core/mcp/oauth_token.hpp"
#include "core/mcp/transport/http_sse.hpp"
#include "core/mcp/transport/stdio.hpp"
#include "core/mcp/transport/streamable_http.hpp"

namespace nyx::mcp {

namespace asio = boost::asio;

namespace {

constexpr std::string_view kTarget = "nyx_code_core::mcp::manager";

std::uint64_t now_ms() { return numeric::non_negative(time::now_millis()); }

std::map<std::string, std::string> with_bearer(std::map<std::string, std::string> headers,
                                               const std::optional<std::string>& bearer) {
  // The token replaces an "Authorization" entry from the configured headers.
  if (bearer) headers["Authorization"] = *bearer;
  return headers;
}

// Picks the transport from the config's variant; the tool timeout goes to whichever is built. The
// bearer matters only to the two HTTP kinds, as stdio gets the configured environment instead.
asio::awaitable<std::shared_ptr<McpTransport>> build_transport(const McpServerConfig& config,
                                                               std::optional<std::string> bearer) {
  const auto& v = config.transport.value;
  if (const auto* s = std::get_if<McpTransportConfig::Stdio>(&v)) {
    co_return co_await StdioTransport::spawn_with_timeout(config.name, s->command, s->args, config.env,
                                                          config.tool_timeout_secs);
  }
  if (const auto* h = std::get_if<McpTransportConfig::Http>(&v)) {
    co_return co_await HttpSseTransport::connect_with_timeout(h->url, with_bearer(h->headers, bearer),
                                                              config.tool_timeout_secs);
  }
  const auto& h = std::get<McpTransportConfig::StreamableHttp>(v);
  co_return co_await StreamableHttpTransport::connect_with_timeout(h.url, with_bearer(h.headers, bearer),
                                                                   config.tool_timeout_secs);
}

// Closes after a failed handshake or listing; the first failure is what counts.
asio::awaitable<void> close_quietly(std::shared_ptr<McpClient> client, std::string_view what) {
  std::exception_ptr failed;
  try {
    co_await client->close();
  } catch (...) {
    failed = std::current_exception();
  }
  if (failed) {
    log::emit(log::Level::Warn, kTarget, what,
              {{"server", client->name()}, {"error", outermost_message(failed)}});
  }
}

}  // namespace

asio::awaitable<void> McpManager::register_server(McpServerConfig config) {
  std::string name = config.name;
  // Tool names are split at the first "__" after the prefix: such a server
  // could never be reached, and a call meant for it would go to another.
  if (name.find("__") != std::string::npos) throw Error("MCP server name must not contain '__'");
  auto lock = co_await configs_mu_.write();
  // Registering a known name replaces its config. A client already connected is left as it is; the
  // new settings take effect at the next connect.
  configs_.insert_or_assign(name, std::move(config));
  log::emit(log::Level::Info, kTarget, fmt::format("Registered MCP server: {}", name), {});
}

// Wraps do_connect to remember its outcome for get_status: a failure is stored and then thrown on
// to the caller, a success clears the earlier error.
asio::awaitable<void> McpManager::connect(std::string name) {
  std::exception_ptr failed;
  try {
    co_await do_connect(name);
  } catch (...) {
    // The exception is carried out of the handler because C++ forbids co_await inside a catch
    // block, and taking the lock below needs one.
    failed = std::current_exception();
  }
  {
    auto lock = co_await errors_mu_.write();
    if (failed) {
      connect_errors_.insert_or_assign(name, outermost_message(failed));
    } else {
      connect_errors_.erase(name);
    }
  }
  if (failed) std::rethrow_exception(failed);
}

asio::awaitable<void> McpManager::do_connect(std::string name) {
  std::optional<McpServerConfig> config;
  {
    auto lock = co_await configs_mu_.read();
    // Copied out, so the lock is free during the slow connection and a change of the config
    // meanwhile cannot reach this attempt.
    if (auto it = configs_.find(name); it != configs_.end()) config = it->second;
  }
  if (!config) throw Error(fmt::format("MCP server not found: {}", name));
  if (!config->enabled) throw Error(fmt::format("MCP server is disabled: {}", name));

  std::optional<std::string> bearer;
  if (config->oauth) {
    // A configured access token is used as it is; only without one is a token fetched with the
    // client credentials.
    std::string token = config->oauth->access_token
                            ? *config->oauth->access_token
                            : co_await exchange_client_credentials(*config->oauth, config->tool_timeout_secs);
    bearer = fmt::format("Bearer {}", token);
  }

  auto transport = co_await build_transport(*config, std::move(bearer));
  auto client = std::make_shared<McpClient>(name, std::move(transport));

  // Both steps below follow one pattern: keep the exception, close the transport outside the
  // handler, then throw the first failure on. An error while closing is only logged and cannot
  // hide it.
  std::exception_ptr failed;
  try {
    co_await client->initialize();
  } catch (...) {
    failed = std::current_exception();
  }
  if (failed) {
    co_await close_quietly(client, "Failed to close MCP transport after initialize failure");
    std::rethrow_exception(failed);
  }
  std::size_t tool_count = 0;
  try {
    tool_count = (co_await client->list_tools()).size();
  } catch (...) {
    failed = std::current_exception();
  }
  if (failed) {
    co_await close_quietly(client, "Failed to close MCP transport after tool discovery failure");
    std::rethrow_exception(failed);
  }
  log::emit(log::Level::Info, kTarget,
            fmt::format("MCP server '{}' connected with {} tools", name, tool_count), {});

  std::shared_ptr<McpClient> replaced;  // released without close, outside the lock
  {
    auto lock = co_await clients_mu_.write();
    // Only a client that has passed both steps gets here, so a failed reconnect leaves the earlier
    // client in place. For a new name the slot starts out empty and `replaced` stays null.
    auto& slot = clients_[name];
    replaced = std::exchange(slot, std::move(client));
  }
  {
    // Connecting counts as use, so the idle time of a fresh client starts now.
    auto lock = co_await activity_mu_.write();
    last_activity_.insert_or_assign(name, now_ms());
  }
}

asio::awaitable<std::vector<McpServerConfig>> McpManager::all_configs() {
  auto lock = co_await configs_mu_.read();
  std::vector<McpServerConfig> out;
  out.reserve(configs_.size());
  for (const auto& [name, config] : configs_) out.push_back(config);
  co_return out;
}

// Reads the clients' cached lists and sends no request. Tools are paired with their server's name,
// not given the combined one.
asio::awaitable<std::vector<std::pair<std::string, McpTool>>> McpManager::get_all_tools() {
  auto lock = co_await clients_mu_.read();
  std::vector<std::pair<std::string, McpTool>> out;
  for (const auto& [name, client] : clients_) {
    for (auto& tool : client->get_cached_tools()) out.emplace_back(name, std::move(tool));
  }
  co_return out;
}

// An unknown or unconnected server gives an empty list, the same as one without tools, not an
// error.
asio::awaitable<std::vector<McpTool>> McpManager::get_server_tools(std::string name) {
  auto lock = co_await clients_mu_.read();
  auto it = clients_.find(name);
  co_return it == clients_.end() ? std::vector<McpTool>{} : it->second->get_cached_tools();
}

// Names the clients in the registry without asking whether their transport is still up; get_status
// does ask.
asio::awaitable<std::vector<std::string>> McpManager::list_connected() {
  auto lock = co_await clients_mu_.read();
  std::vector<std::string> out;
  out.reserve(clients_.size());
  for (const auto& [name, client] : clients_) out.push_back(name);
  co_return out;
}

asio::awaitable<std::map<std::string, McpServerStatus>> McpManager::get_status() {
  // All three locks are held together so that the result is one consistent picture.
  auto configs_lock = co_await configs_mu_.read();
  auto clients_lock = co_await clients_mu_.read();
  auto errors_lock = co_await errors_mu_.read();
  std::map<std::string, McpServerStatus> out;
  // Goes by the configs, so a registered server that was never connected is listed too, with its
  // last connect error if there is one.
  for (const auto& [name, config] : configs_) {
    McpServerStatus s;
    s.name = name;
    s.enabled = config.enabled;
    if (auto it = clients_.find(name); it != clients_.end()) {
      s.connected = it->second->is_connected();
      s.tool_count = it->second->get_cached_tools().size();
    }
    if (auto it = connect_errors_.find(name); it != connect_errors_.end()) s.error = it->second;
    out.emplace(name, std::move(s));
  }
  co_return out;
}

std::pair<std::string, std::string> McpManager::parse_tool_name(std::string_view full_name) {
  constexpr std::string_view kPrefix = "mcp__";
  if (!full_name.starts_with(kPrefix)) throw Error(fmt::format("Invalid MCP tool name: {}", full_name));
  auto rest = full_name.substr(kPrefix.size());
  // The first "__" after the prefix splits, so a tool name may contain more of them:
  // "mcp__fx__a__b" gives server "fx" and tool "a__b".
  auto split = rest.find("__");
  if (split == std::string_view::npos)
    throw Error(fmt::format("Invalid MCP tool name format: {}", full_name));
  return {std::string(rest.substr(0, split)), std::string(rest.substr(split + 2))};
}

asio::awaitable<CallToolResult> McpManager::call_tool(std::string full_name, json::Value arguments) {
  auto [server, tool] = parse_tool_name(full_name);
  std::shared_ptr<McpClient> client;
  {
    auto lock = co_await clients_mu_.read();
    // Taking a shared pointer keeps the client alive for the whole call, even if it is
    // disconnected or replaced meanwhile.
    if (auto it = clients_.find(server); it != clients_.end()) client = it->second;
  }
  if (!client) throw Error(fmt::format("MCP server not connected: {}", server));
  {
    auto lock = co_await activity_mu_.write();
    // Stamped before the call is made, so a call that then fails counts as use as well.
    last_activity_.insert_or_assign(server, now_ms());
  }
  co_return co_await client->call_tool(std::move(tool), std::move(arguments));
}

// Takes the client out of the registry first and closes it afterwards, so new calls no longer find
// it and a failing close() leaves no entry behind. The config stays, so the server can be
// connected again. Without a client this does nothing more and reports no error.
asio::awaitable<void> McpManager::disconnect(std::string name) {
  std::shared_ptr<McpClient> client;
  {
    auto lock = co_await clients_mu_.write();
    if (auto it = clients_.find(name); it != clients_.end()) {
      client = std::move(it->second);
      clients_.erase(it);
    }
  }
  {
    auto lock = co_await activity_mu_.write();
    last_activity_.erase(name);
  }
  if (!client) co_return;
  co_await client->close();
  log::emit(log::Level::Info, kTarget, fmt::format("MCP server '{}' disconnected", name), {});
}

// Forgets the server in all four maps. The result tells whether there was anything to forget: true
// if a client, error, activity time or config was found. If close() throws, the entries are
// already gone.
asio::awaitable<bool> McpManager::remove_server(std::string name) {
  std::shared_ptr<McpClient> client;
  bool known = false;
  {
    auto lock = co_await clients_mu_.write();
    if (auto it = clients_.find(name); it != clients_.end()) {
      client = std::move(it->second);
      clients_.erase(it);
    }
  }
  {
    auto lock = co_await errors_mu_.write();
    known |= connect_errors_.erase(name) > 0;
  }
  {
    auto lock = co_await activity_mu_.write();
    known |= last_activity_.erase(name) > 0;
  }
  {
    auto lock = co_await configs_mu_.write();
    known |= configs_.erase(name) > 0;
  }
  if (!client) co_return known;
  co_await client->close();
  log::emit(log::Level::Info, kTarget, fmt::format("MCP server '{}' removed", name), {});
  co_return true;
}

asio::awaitable<std::vector<std::string>> McpManager::disconnect_idle(std::uint64_t idle_ms) {
  const std::uint64_t now = now_ms();
  // Stops at 0 instead of wrapping round. With now = 10000 and idle_ms = 3000 the cutoff is 7000:
  // a client last used at 6999 is idle, one used at 7000 is not.
  const std::uint64_t cutoff = idle_ms > now ? 0 : now - idle_ms;
  std::vector<std::string> idle;
  {
    auto clients_lock = co_await clients_mu_.read();
    auto activity_lock = co_await activity_mu_.read();
    for (const auto& [name, client] : clients_) {
      auto it = last_activity_.find(name);
      // A client without a recorded time counts as idle.
      if (it == last_activity_.end() || it->second < cutoff) idle.push_back(name);
    }
  }
  std::vector<std::string> out;
  // The names were gathered first because disconnect() takes the clients and activity locks for
  // writing, which would wait for ever on the read locks held above.
  for (auto& name : idle) {
    std::exception_ptr failed;
    try {
      co_await disconnect(name);
    } catch (...) {
      failed = std::current_exception();
    }
    if (failed) {
      log::emit(log::Level::Warn, kTarget, "MCP idle disconnect failed; entry already removed from registry",
                {{"server", name}, {"error", outermost_message(failed)}});
    } else {
      // Only servers that closed without an error are reported; a failure is logged and the loop
      // goes on with the next.
      out.push_back(std::move(name));
    }
  }
  {
    auto clients_lock = co_await clients_mu_.read();
    auto activity_lock = co_await activity_mu_.write();
    // Drops times whose client is gone, for instance when a call stamped its server just after a
    // disconnect had erased the entry.
    std::erase_if(last_activity_, [&](const auto& entry) { return !clients_.contains(entry.first); });
  }
  co_return out;
}

}  // namespace nyx::mcp
