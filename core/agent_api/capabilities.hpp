#pragma once

#include <filesystem>
#include <memory>
#include <vector>

#include "core/agent/shared_tool_definitions.hpp"
#include "core/agent_api/session_config.hpp"
#include "core/llm/tool.hpp"
#include "core/trace/in_memory_trace_sink.hpp"

namespace nyx::tools {
class ToolExecutor;
}
namespace nyx::context {
class ContextProvider;
}
namespace nyx::skills {
class SkillRegistry;
}
namespace nyx::subagent {
class AgentRegistry;
}
namespace nyx::subagent_task_tracker {
class InMemorySubagentTaskTracker;
}

namespace nyx::agent_api {

// What a session offers before it is assembled: its tools, trace sink,
// context providers, skills, worker agents and task tracker.
struct SessionCapabilities {
  std::shared_ptr<tools::ToolExecutor> tool_executor;
  trace::InMemoryTraceSink trace_sink;            // also the registry's trace sink
  agent::SharedToolDefinitions tool_definitions;  // shared with the loop configuration
  std::vector<std::shared_ptr<context::ContextProvider>> context_providers;
  std::shared_ptr<skills::SkillRegistry> skill_registry;
  std::shared_ptr<subagent::AgentRegistry> agent_registry;
  std::shared_ptr<subagent_task_tracker::InMemorySubagentTaskTracker> task_tracker;
};

struct SessionCapabilityInputs {
  std::vector<ResolvedMcpSource> mcp_sources;
  std::shared_ptr<const Agent> agent;
  std::filesystem::path workspace;  // canonical
  std::shared_ptr<llm::LlmClient> llm_client;
  const ResolvedSessionConfig* resolved = nullptr;
};

// Never fails: unreadable skill and agent directories and an unreadable
// "AGENTS.md" are logged and skipped. Reads files on the calling thread.
SessionCapabilities build_session_capabilities(const SessionCapabilityInputs& inputs);
SessionCapabilities build_resolved_capabilities(const std::shared_ptr<const Agent>& agent,
                                                const std::filesystem::path& workspace,
                                                const ResolvedSessionConfig& resolved);

// The delegation settings a session runs with: the options' block, else the
// configuration's, then the options' two switches over it.
config::AutoDelegationConfig effective_auto_delegation(const config::CodeConfig& config,
                                                       const SessionOptions& options);

}  // namespace nyx::agent_api
