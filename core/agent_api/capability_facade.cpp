/*
 * Applies a host's changes to a live session's skills, worker agents, tools and MCP servers. The
 * immediate changes run as a lambda inside the close handle's mutate_immediate, which is where a
 * closed session turns them away, and the lambda's result goes back to the caller. The MCP
 * operations are coroutines that await SessionExtensionRuntime and do not enter mutate_immediate
 * here. Listing the skill names reads the registry directly.
 */
#include "core/agent_api/capability_facade.hpp"

#include <utility>

#include "base/log.hpp"
#include "core/agent_api/agent_session.hpp"
#include "core/agent_api/session_close.hpp"
#include "core/agent_api/session_extension_runtime.hpp"
#include "core/dynamic_workflow/dynamic_workflow_tool.hpp"
#include "core/subagent/agent_registry.hpp"
#include "core/subagent/loader/agent_dir_loader.hpp"
#include "core/tools/tool_executor.hpp"
#include "core/tools/tool_registry.hpp"

namespace nyx::agent_api {

namespace {
constexpr std::string_view kCapabilityFacadeLogTarget = "nyx_code_core::agent_api::capability_facade";
}  // namespace

void add_skill(AgentSession& session, skills::SharedSkill skill) {
  session.close_handle->mutate_immediate(
      [&] { SessionExtensionRuntime(session).add_skill(std::move(skill)); });
}

void remove_skill(AgentSession& session, const std::string& name) {
  session.close_handle->mutate_immediate([&] { SessionExtensionRuntime(session).remove_skill(name); });
}

subagent::AgentDefinition register_worker_agent(AgentSession& session, subagent::WorkerAgentSpec spec) {
  // The value returned is the lambda's own, so the lambda has run before this call ends and its
  // by-reference captures of session and spec are still alive.
  return session.close_handle->mutate_immediate(
      [&] { return SessionExtensionRuntime(session).register_worker_agent(std::move(spec)); });
}

std::vector<subagent::AgentDefinition> register_worker_agents(AgentSession& session,
                                                              std::vector<subagent::WorkerAgentSpec> specs) {
  // The whole batch goes into one mutate_immediate call. One call per spec would let a close land
  // between two of them and leave the batch half registered.
  return session.close_handle->mutate_immediate(
      [&] { return SessionExtensionRuntime(session).register_worker_agents(std::move(specs)); });
}

std::size_t register_agent_dir(AgentSession& session, const std::filesystem::path& dir) {
  // Read before the lock: file reads never hold up the session's other changes.
  // A directory in the workspace is read through its root, as at session creation.
  std::vector<subagent::AgentDefinition> definitions = subagent::loader::load_agent_dir(
      dir, std::filesystem::path(session.workspace), subagent::DefinitionSource::AgentFile);
  return session.close_handle->mutate_immediate([&] {
    for (auto& definition : definitions) {
      // Logged before the move below, which may leave definition.name empty.
      NYX_LOG(Info, kCapabilityFacadeLogTarget, "Dynamically registered agent",
              {"session_id", session.session_id}, {"agent", definition.name}, {"dir", dir.string()});
      session.agent_registry->register_agent(std::move(definition));
    }
    // Moved-from elements still count: three loaded definitions give 3, although their contents
    // have gone to the registry.
    return definitions.size();
  });
}

void unregister_dynamic_tool(AgentSession& session, std::string_view name) {
  // The lambda returns nothing, so the caller cannot tell from this call whether a tool was
  // removed.
  session.close_handle->mutate_immediate([&] { session.tool_executor->registry()->unregister(name); });
}

void register_dynamic_workflow_runtime(AgentSession& session) {
  session.close_handle->mutate_immediate(
      [&] { dynamic_workflow::register_dynamic_workflow(session.tool_executor->registry()); });
}

std::vector<std::string> skill_names(const AgentSession& session) {
  const auto& registry = session.agent_config.skill_registry;
  return registry ? registry->list() : std::vector<std::string>{};
}

async::Awaitable<std::size_t> add_mcp_server(std::shared_ptr<AgentSession> session,
                                             mcp::McpServerConfig config) {
  // The runtime is built from a plain reference; the shared_ptr parameter in the coroutine frame
  // keeps the session alive across the suspension.
  const SessionExtensionRuntime runtime(*session);
  co_return co_await runtime.add_mcp_server(std::move(config));
}

async::Awaitable<void> remove_mcp_server(std::shared_ptr<AgentSession> session, std::string name) {
  const SessionExtensionRuntime runtime(*session);
  co_await runtime.remove_mcp_server(std::move(name));
}

async::Awaitable<std::map<std::string, mcp::McpServerStatus>> mcp_status(
    std::shared_ptr<AgentSession> session) {
  const SessionExtensionRuntime runtime(*session);
  co_return co_await runtime.mcp_status();
}

}  // namespace nyx::agent_api
