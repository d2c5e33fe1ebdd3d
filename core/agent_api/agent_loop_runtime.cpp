/*
 * Assembles the loop for a single run from a session it only reads: settings are copied, services
 * are shared.
 */
#include "core/agent_api/agent_loop_runtime.hpp"

#include <memory>

#include "core/agent_api/agent_session.hpp"
#include "core/hooks/hook_engine.hpp"
#include "core/persistence/session_store_checkpoint_sink.hpp"
#include "core/tools/tool_executor.hpp"

namespace nyx::agent_api {

agent::AgentLoop build_agent_loop(const AgentSession& session) {
  agent::AgentLoop loop;
  loop.config = session.agent_config;
  loop.config.hook_engine = session.hook_executor;
  if (!loop.config.hook_engine) loop.config.hook_engine = session.hook_engine;
  // Read from the executor rather than from the copied config, because its registry can change
  // between runs.
  loop.config.tools = session.tool_executor->definitions();
  // With no host guard, the one copied from agent_config above stays in force.
  if (auto guard = session.host_budget_guard()) loop.config.budget_guard = std::move(guard);
  loop.llm_client = session.llm_client;
  loop.tool_executor = session.tool_executor;
  loop.tool_context = std::make_shared<const tools::ToolContext>(session.tool_context);
  loop.command_queue = session.lane_queue;
  if (session.session_store) {
    loop.checkpoint_sink = std::make_shared<persistence::SessionStoreCheckpointSink>(session.session_store);
  }
  return loop;
}

}  // namespace nyx::agent_api
