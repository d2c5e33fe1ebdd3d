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
namespace nyx::tools::program {
class ProgramCatalog;
}

// Filling a session's registry with the built-in and composite tools. Every
// tool is registered as built-in, so no dynamic tool can shadow or remove it;
// registering a name again replaces the tool and keeps it built-in. None of
// these fails.
namespace nyx::tools::builtin {

// What the workspace can do decides the file, shell, search, code and git
// tools: read and ls (read); write, then edit and patch (write, and read for
// the last two); bash (exec); grep and glob (search); the three
// code-intelligence tools; git; then web_fetch and web_search always. Exec,
// search and git count only with their handle present.
void register_builtins(ToolRegistry& registry, const workspace::WorkspaceServices& services);

// "batch", with an invoker over the same registry for contexts without one.
void register_batch(const std::shared_ptr<ToolRegistry>& registry);

// "search_skills", then "Skill", which runs a skill as a child run.
void register_skill(const std::shared_ptr<ToolRegistry>& registry, std::shared_ptr<llm::LlmClient> client,
                    std::shared_ptr<skills::SkillRegistry> skills, std::shared_ptr<ToolExecutor> executor,
                    const agent::AgentConfig& config);

// "generate_object", holding the model client.
void register_generate_object(const std::shared_ptr<ToolRegistry>& registry,
                              std::shared_ptr<llm::LlmClient> client);

// "program", calling tools of the same registry.
void register_program_with_catalog(const std::shared_ptr<ToolRegistry>& registry,
                                   std::shared_ptr<const program::ProgramCatalog> catalog);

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
