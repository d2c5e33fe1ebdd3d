/*
 * Builds the agent that sessions draw on and carries it through to its close. Creation loads the
 * configuration, then the skills, then connects the MCP servers and lists their tools. The session
 * registry's mutex guards the slots: the methods here collect strong handles under it and await
 * the closing of sessions only after releasing it. The tool list has a mutex of its own, because a
 * refresh may replace it while others read.
 */
#include "core/agent_api/agent_facade.hpp"

#include <algorithm>
#include <exception>
#include <optional>
#include <variant>

#include "async/runtime.hpp"
#include "base/log.hpp"
#include "core/agent_api/agent_bootstrap.hpp"
#include "core/agent_api/load_code_config.hpp"
#include "core/agent_api/session_close.hpp"
#include "core/mcp/manager.hpp"

namespace nyx::agent_api {
namespace {

constexpr std::string_view kFacadeLogTarget = "nyx_code_core::agent_api::agent_facade";

// The configured servers that are enabled, registered and connected in
// order; no manager at all without configured servers.
async::Awaitable<std::shared_ptr<mcp::McpManager>> connect_global_mcp(
    std::vector<mcp::McpServerConfig> servers) {
  if (servers.empty()) co_return nullptr;
  auto manager = std::make_shared<mcp::McpManager>();
  for (auto& server : servers) {
    // Skipped servers leave the manager in place, so a list of disabled ones gives an empty
    // manager, not a null one.
    if (!server.enabled) continue;
    // Copied first, since registering moves the server away and both the connect call and the
    // warning still need the name.
    std::string name = server.name;
    std::optional<std::string> failure;
    try {
      co_await manager->register_server(std::move(server));
      co_await manager->connect(name);
    } catch (const std::exception& e) {
      failure = e.what();
    }
    if (failure) {
      NYX_LOG(Warn, kFacadeLogTarget, "Failed to connect to MCP server - skipping", {"server", name},
              {"error", *failure});
    }
  }
  co_return manager;
}

}  // namespace

async::Awaitable<std::shared_ptr<Agent>> Agent::create(std::string config_source) {
  // Loading may read a file, so it runs on the blocking pool.
  auto config = co_await async::spawn_blocking(
      [source = std::move(config_source)] { return load_code_config(source); });
  co_return co_await from_config(std::move(config));
}

async::Awaitable<std::shared_ptr<Agent>> Agent::from_config(config::CodeConfig config) {
  // The constructor is private, which rules out std::make_shared.
  std::shared_ptr<Agent> agent(new Agent());
  // The skill directories are read on the blocking pool, never on a worker.
  auto install = async::spawn_blocking([config] {
    // Works on the lambda's own copy, as `config` is still needed below for the servers and the
    // final move.
    agent::AgentConfig base = base_agent_config(config);
    install_global_skill_registry(base, config);
    return base;
  });
  agent->base_config_ = co_await std::move(install);
  agent->global_mcp_ = co_await connect_global_mcp(config.mcp_servers);
  // Written without the tools mutex: no one else holds the agent before it is returned.
  if (agent->global_mcp_) agent->global_mcp_tools_ = co_await agent->global_mcp_->get_all_tools();
  // Moved last, because the server list is read from `config` above.
  agent->config_ = std::move(config);
  co_return agent;
}

McpToolList Agent::global_mcp_tools() const {
  // The caller gets a copy made under the lock, so a later refresh cannot change the list in its
  // hands.
  std::lock_guard lock(tools_mu_);
  return global_mcp_tools_;
}

async::Awaitable<void> Agent::refresh_mcp_tools() {
  if (!global_mcp_) co_return;
  // Fetched before locking, so the mutex is not held across a suspension; readers see the old list
  // meanwhile.
  auto tools = co_await global_mcp_->get_all_tools();
  std::lock_guard lock(tools_mu_);
  global_mcp_tools_ = std::move(tools);
}

async::Awaitable<void> Agent::close_agent() {
  std::vector<std::shared_ptr<SessionCloseHandle>> live;
  {
    std::lock_guard lock(session_registry_->mu);
    // Only the first caller finds false here. A second returns at once, even while the first is
    // still closing sessions.
    if (closed_->exchange(true, std::memory_order_acq_rel)) co_return;
    session_registry_->prune_dead_sessions();
    for (auto& [id, slot] : session_registry_->sessions) {
      std::shared_ptr<SessionCloseHandle> handle;
      // Slots hold weak references: lock() gives null for a session that is gone, and a reserved
      // slot matches neither case, so both are left out.
      if (auto* l = std::get_if<LiveSlot>(&slot)) handle = l->session.lock();
      if (auto* r = std::get_if<ReplacingSlot>(&slot)) handle = r->current.lock();
      if (handle) live.push_back(std::move(handle));
    }
  }
  // The handles keep the sessions alive now that the registry is unlocked. Servers are
  // disconnected after this loop, once the sessions have closed.
  for (auto& session : live) co_await session->close();
  if (!global_mcp_) co_return;
  for (auto& name : co_await global_mcp_->list_connected()) {
    std::optional<std::string> failure;
    try {
      co_await global_mcp_->disconnect(name);
    } catch (const std::exception& e) {
      failure = e.what();
    }
    if (failure) {
      NYX_LOG(Warn, kFacadeLogTarget, "Failed to disconnect MCP server during Agent::close", {"server", name},
              {"error", *failure});
    }
  }
}

async::Awaitable<bool> Agent::close_session(std::string session_id) {
  std::shared_ptr<SessionCloseHandle> handle;
  {
    std::lock_guard lock(session_registry_->mu);
    session_registry_->prune_dead_sessions();
    auto it = session_registry_->sessions.find(session_id);
    if (it != session_registry_->sessions.end()) {
      if (auto* l = std::get_if<LiveSlot>(&it->second)) {
        handle = l->session.lock();
      } else if (auto* r = std::get_if<ReplacingSlot>(&it->second)) {
        // Taken before the erase, which destroys the slot `r` points into. Dropping the entry is
        // what cancels the replacement; a live slot is left in place here.
        handle = r->current.lock();
        session_registry_->sessions.erase(it);
      }
    }
  }
  if (!handle) co_return false;
  // Read before closing, or the answer would be lost. A session that is already closed but still
  // referenced gives false.
  const bool was_open = !handle->is_closed();
  co_await handle->close();
  co_return was_open;
}

std::vector<std::string> Agent::list_sessions() const {
  std::vector<std::string> ids;
  {
    std::lock_guard lock(session_registry_->mu);
    session_registry_->prune_dead_sessions();
    for (const auto& [id, slot] : session_registry_->sessions) {
      // A reserved slot has no session yet, so its id is not reported.
      if (!std::holds_alternative<ReservedSlot>(slot)) ids.push_back(id);
    }
  }
  std::sort(ids.begin(), ids.end());
  return ids;
}

}  // namespace nyx::agent_api
