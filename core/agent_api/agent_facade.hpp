#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "async/task.hpp"
#include "core/agent/agent_config.hpp"
#include "core/agent_api/session_registry.hpp"
#include "core/config/code_config.hpp"
#include "core/mcp/protocol.hpp"

namespace nyx::mcp {
class McpManager;
}

namespace nyx::agent_api {

using McpToolList = std::vector<std::pair<std::string, mcp::McpTool>>;

// The top-level object of the runtime: made once from an agent
// configuration, it holds what all its sessions share (the configuration,
// the base loop configuration with the global skill registry and the host
// environment, and the agent-wide MCP servers with their tools). Shared by
// handle; sessions do not hold it.
class Agent {
 public:
  // Loads the configuration from a ".qon" path or QON text (load_code_config)
  // and continues as from_config. Throws error::CodeError.
  static async::Awaitable<std::shared_ptr<Agent>> create(std::string config_source);
  // Never fails: MCP servers that cannot be connected are logged and skipped.
  static async::Awaitable<std::shared_ptr<Agent>> from_config(config::CodeConfig config);

  Agent(const Agent&) = delete;
  Agent& operator=(const Agent&) = delete;

  const config::CodeConfig& config() const { return config_; }
  const agent::AgentConfig& base_config() const { return base_config_; }
  // Present only when the configuration lists MCP servers, even when none
  // of them could be connected.
  const std::shared_ptr<mcp::McpManager>& global_mcp() const { return global_mcp_; }
  McpToolList global_mcp_tools() const;

  // Lists the agent-wide tools again; sessions built later see the new list.
  async::Awaitable<void> refresh_mcp_tools();
  // Final: sets the closed flag, closes the live sessions one after another
  // and disconnects the agent-wide servers (a failure is only logged). A
  // second call does nothing.
  async::Awaitable<void> close_agent();
  bool is_closed() const { return closed_->load(std::memory_order_acquire); }
  // Closes the live session under the id; true when it existed and was
  // still open. A pending replacement of it is cancelled.
  async::Awaitable<bool> close_session(std::string session_id);
  // The ids of the live sessions (also those being replaced), sorted.
  std::vector<std::string> list_sessions() const;

  const std::shared_ptr<SessionRegistry>& session_registry() const { return session_registry_; }
  const std::shared_ptr<std::atomic<bool>>& closed_flag() const { return closed_; }

 private:
  Agent() = default;

  config::CodeConfig config_;
  agent::AgentConfig base_config_;
  std::shared_ptr<mcp::McpManager> global_mcp_;
  mutable std::mutex tools_mu_;
  McpToolList global_mcp_tools_;
  std::shared_ptr<SessionRegistry> session_registry_ = std::make_shared<SessionRegistry>();
  std::shared_ptr<std::atomic<bool>> closed_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace nyx::agent_api
