#pragma once

// The host's skills, worker agents, agent directories, dynamic tools and MCP
// servers on a live session. The immediate changes are refused with
// CodeError SessionClosed once the session is closed; the readers still
// answer.

#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "async/task.hpp"
#include "core/config/mcp_server_config.hpp"
#include "core/mcp/manager.hpp"
#include "core/skills/skill_registry.hpp"
#include "core/subagent/agent_definition.hpp"
#include "core/subagent/worker_agent_spec.hpp"

namespace nyx::agent_api {

struct AgentSession;

// CodeError Config for a blank name, an invalid skill or a built-in's name.
void add_skill(AgentSession& session, skills::SharedSkill skill);
void remove_skill(AgentSession& session, const std::string& name);
subagent::AgentDefinition register_worker_agent(AgentSession& session, subagent::WorkerAgentSpec spec);
// All of them or, on a closed session, none.
std::vector<subagent::AgentDefinition> register_worker_agents(AgentSession& session,
                                                              std::vector<subagent::WorkerAgentSpec> specs);
// Reads the directory's agent files on the calling thread, then registers
// them; gives how many. Unreadable files and directories count as none.
std::size_t register_agent_dir(AgentSession& session, const std::filesystem::path& dir);
// A built-in tool's name removes nothing.
void unregister_dynamic_tool(AgentSession& session, std::string_view name);
// Registers the dynamic_workflow tool on the session's registry.
void register_dynamic_workflow_runtime(AgentSession& session);

std::vector<std::string> skill_names(const AgentSession& session);

// Number of tools installed.
async::Awaitable<std::size_t> add_mcp_server(std::shared_ptr<AgentSession> session,
                                             mcp::McpServerConfig config);
async::Awaitable<void> remove_mcp_server(std::shared_ptr<AgentSession> session, std::string name);
async::Awaitable<std::map<std::string, mcp::McpServerStatus>> mcp_status(
    std::shared_ptr<AgentSession> session);

}  // namespace nyx::agent_api
