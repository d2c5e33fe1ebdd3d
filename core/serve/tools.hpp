#pragma once

#include <memory>
#include <vector>

#include "async/task.hpp"
#include "core/agent_api/agent_session.hpp"
#include "core/config/agent_dir_tools.hpp"

namespace nyx::serve {

// Installs an agent directory's tools into a live session, in list order: a
// script becomes a dynamic tool whose nested calls reach every tool of the
// session; an MCP server is added as a live server of the session. The first
// failure ends the installation (what was installed before it stays) and is
// thrown as CodeError.
async::Awaitable<void> install_agent_dir_tools(std::shared_ptr<agent_api::AgentSession> session,
                                               std::vector<config::ToolSpec> tools);

}  // namespace nyx::serve
