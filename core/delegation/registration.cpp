/*
 * Builds the tools that start child runs and adds them to a registry as built-ins. Each function
 * registers a pair sharing one object: the skill registry for searching and running skills, the
 * task executor for single and parallel tasks. The task executor is fully configured before it is
 * shared, since the tools then hold it as const.
 */
#include "core/delegation/registration.hpp"

#include "core/delegation/skill_tool.hpp"
#include "core/delegation/task/parallel_task_tool.hpp"
#include "core/delegation/task/task_executor.hpp"
#include "core/delegation/task/task_tool.hpp"
#include "core/subagent/agent_registry.hpp"
#include "core/tools/builtin/search_skills_tool.hpp"

namespace nyx::tools::builtin {

void register_skill(const std::shared_ptr<ToolRegistry>& registry, std::shared_ptr<llm::LlmClient> client,
                    std::shared_ptr<skills::SkillRegistry> skills, std::shared_ptr<ToolExecutor> executor,
                    const agent::AgentConfig& config) {
  // skills is copied here and moved only in the next call; the other way round this tool would get
  // a null registry.
  registry->register_builtin(std::make_shared<SearchSkillsTool>(skills));
  registry->register_builtin(
      std::make_shared<SkillTool>(config, std::move(skills), std::move(client), std::move(executor)));
}

void register_task_with_mcp_managers(
    const std::shared_ptr<ToolRegistry>& registry, std::shared_ptr<llm::LlmClient> client,
    std::shared_ptr<subagent::AgentRegistry> agents, std::string workspace,
    std::vector<std::shared_ptr<mcp::McpManager>> mcp_managers,
    std::shared_ptr<const child_run::ChildRunContext> parent_context,
    std::shared_ptr<subagent_task_tracker::InMemorySubagentTaskTracker> tracker,
    std::optional<task::ParallelWidth> width) {
  // A null registry is replaced by a default-constructed one.
  if (!agents) agents = std::make_shared<subagent::AgentRegistry>();
  auto executor = task::TaskExecutor::with_mcp_managers(std::move(agents), std::move(client),
                                                        std::move(workspace), std::move(mcp_managers));
  // Each with_ step consumes the executor and returns the configured one, so its result must be
  // assigned back. A null parent context or an absent width skips its step.
  if (parent_context) executor = std::move(executor).with_parent_context(*parent_context);
  executor = std::move(executor).with_task_tracker(std::move(tracker));
  if (width) executor = std::move(executor).with_parallel_width(std::move(*width));
  auto shared = std::make_shared<const task::TaskExecutor>(std::move(executor));
  // The first tool takes a copy of the handle and the second takes the last one, so both draw on
  // the same executor.
  registry->register_builtin(std::make_shared<task::TaskTool>(shared));
  registry->register_builtin(std::make_shared<task::ParallelTaskTool>(std::move(shared)));
}

}  // namespace nyx::tools::builtin
