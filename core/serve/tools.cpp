/*
 * Hands each spec to the session by its variant: scripts are registered directly on the executor,
 * while adding an MCP server is awaited before the next spec is taken.
 */
#include "core/serve/tools.hpp"

#include <utility>
#include <variant>

#include "core/agent_api/capability_facade.hpp"
#include "core/tools/agent_dir_script_tool.hpp"
#include "core/tools/tool_executor.hpp"

namespace nyx::serve {

async::Awaitable<void> install_agent_dir_tools(std::shared_ptr<agent_api::AgentSession> session,
                                               std::vector<config::ToolSpec> tools) {
  for (auto& spec : tools) {
    if (auto* script = std::get_if<config::ScriptToolSpec>(&spec.value)) {
      const auto& executor = session->tool_executor;
      executor->register_dynamic_tool(
          std::make_shared<tools::AgentDirScriptTool>(std::move(*script), executor->registry()));
    } else {
      // Whatever is not a script must hold an McpServerConfig, or std::get throws
      // std::bad_variant_access.
      co_await agent_api::add_mcp_server(session, std::get<mcp::McpServerConfig>(std::move(spec.value)));
    }
  }
}

}  // namespace nyx::serve
