#pragma once

#include <filesystem>
#include <memory>

#include "async/task.hpp"
#include "core/agent_api/agent_session.hpp"
#include "core/agent_api/capabilities.hpp"
#include "core/agent_api/session_config.hpp"
#include "core/agent_api/session_runtime.hpp"

namespace nyx::agent_api {

// Builds what a session is made of from its resolved configuration:
// capabilities, runtime parts, then the parts with their close handle.
// `workspace` is canonicalised here. Throws CodeError SessionInitialization
// "session queue" when the lane queue cannot start; everything built so far
// is dropped.
async::Awaitable<AgentSession::Parts> build_agent_session_parts(ResolvedSessionConfig resolved,
                                                                std::shared_ptr<const Agent> agent,
                                                                std::filesystem::path workspace);
// The session over its parts, with its delegation tools made; never fails.
std::shared_ptr<AgentSession> assemble_agent_session(AgentSession::Parts parts);
// Both steps.
async::Awaitable<std::shared_ptr<AgentSession>> build_agent_session(ResolvedSessionConfig resolved,
                                                                    std::shared_ptr<const Agent> agent,
                                                                    std::filesystem::path workspace);

// The session's loop settings: the Agent's base settings with the session's
// options, limits and services. A policy checker judges path arguments by
// the files they reach through `paths`, the workspace's resolver.
agent::AgentConfig session_agent_config(const Agent& agent, const ResolvedSessionConfig& resolved,
                                        const SessionCapabilities& capabilities,
                                        std::shared_ptr<permissions::ConfirmationProvider> confirmation,
                                        std::shared_ptr<const workspace::WorkspacePathResolver> paths);

}  // namespace nyx::agent_api
