#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/delegation/task/parallel_width.hpp"
#include "core/tools/tool_registry.hpp"

namespace nyx::agent {
struct AgentConfig;
}
namespace nyx::llm {
class LlmClient;
}
namespace nyx::skills {
class SkillRegistry;
}
namespace nyx::subagent {
class AgentRegistry;
}
namespace nyx::child_run {
struct ChildRunContext;
}
namespace nyx::subagent_task_tracker {
class InMemorySubagentTaskTracker;
}
namespace nyx::mcp {
class McpManager;
}
namespace nyx::tools {
class ToolExecutor;
}

// Registering the tools that run child loops; built-in like the tools of
// core/tools/builtin/registration.hpp, in the same namespace.
namespace nyx::tools::builtin {

// "search_skills", then "Skill", which runs a skill as a child run.
void register_skill(const std::shared_ptr<ToolRegistry>& registry, std::shared_ptr<llm::LlmClient> client,
                    std::shared_ptr<skills::SkillRegistry> skills, std::shared_ptr<ToolExecutor> executor,
                    const agent::AgentConfig& config);

// "task", then "parallel_task", sharing one executor of delegated child runs.
// With a width its children draw from those permits (a session's, kept
// across registrations); without one the executor has a pool of its own.
void register_task_with_mcp_managers(
    const std::shared_ptr<ToolRegistry>& registry, std::shared_ptr<llm::LlmClient> client,
    std::shared_ptr<subagent::AgentRegistry> agents, std::string workspace,
    std::vector<std::shared_ptr<mcp::McpManager>> mcp_managers,
    std::shared_ptr<const child_run::ChildRunContext> parent_context,
    std::shared_ptr<subagent_task_tracker::InMemorySubagentTaskTracker> tracker,
    std::optional<task::ParallelWidth> width = std::nullopt);

}  // namespace nyx::tools::builtin
