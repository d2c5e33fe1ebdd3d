#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "async/mutex.hpp"
#include "async/task.hpp"
#include "core/config/mcp_server_config.hpp"
#include "core/mcp/manager.hpp"
#include "core/skills/skill_registry.hpp"
#include "core/subagent/agent_definition.hpp"
#include "core/subagent/worker_agent_spec.hpp"

namespace nyx::agent_api {

struct AgentSession;

// Changes to a live session's MCP servers, skills and worker agents. What
// the session adds is recorded with what it shadowed in the close handle's
// ownership tables, so that removing it, or closing the session, puts back
// exactly what was there before.
//
// A borrowed view for one call: await its operations while the view and the
// session are alive. The immediate operations expect the caller to hold the
// close handle's mutation lock (SessionCloseHandle::mutate_immediate); the
// MCP operations take the extension lock themselves.
class SessionExtensionRuntime {
 public:
  explicit SessionExtensionRuntime(AgentSession& session) : session_(session) {}

  // The extension lock, held; CodeError SessionClosed once the session is closed.
  async::Awaitable<async::Mutex::Guard> extension_mutation() const;

  // Connects the server to this session and installs its tools over any of
  // the same names; gives the number installed. A failure or a close before
  // the tools are installed leaves no configuration behind.
  async::Awaitable<std::size_t> add_mcp_server(mcp::McpServerConfig config) const;
  // Detaches the server and restores what its tools had shadowed; an unknown
  // name is no error. The server is gone even when its transport fails to
  // close, which is then reported as CodeError Tool.
  async::Awaitable<void> remove_mcp_server(std::string name) const;
  // Every MCP server known to the session; a later manager's entry wins.
  async::Awaitable<std::map<std::string, mcp::McpServerStatus>> mcp_status() const;

  // CodeError Config for a blank name, a skill the validator refuses and a
  // name a built-in skill owns.
  void add_skill(skills::SharedSkill skill) const;
  // Restores what the live skill shadowed; an unknown name changes nothing.
  void remove_skill(const std::string& name) const;
  // Replaces a same-named agent. Not tracked: it stays after close.
  subagent::AgentDefinition register_worker_agent(subagent::WorkerAgentSpec spec) const;
  std::vector<subagent::AgentDefinition> register_worker_agents(
      std::vector<subagent::WorkerAgentSpec> specs) const;

 private:
  // Connects the registered server and makes its tools; throws on a close.
  async::Awaitable<std::vector<std::shared_ptr<tools::Tool>>> connect_server(std::string name) const;
  // Forgets a server whose addition failed; a transport that does not close
  // is only logged.
  async::Awaitable<void> rollback_server(std::string name) const;

  AgentSession& session_;
};

}  // namespace nyx::agent_api
