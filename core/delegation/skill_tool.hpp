#pragma once

#include <memory>
#include <optional>
#include <string>

#include "core/agent/agent_config.hpp"
#include "core/tools/builtin/builtin_tool.hpp"

namespace nyx::llm {
class LlmClient;
}
namespace nyx::tools {
class ToolExecutor;
}

namespace nyx::tools::builtin {

// Which skill to run and with what prompt.
struct SkillArgs {
  std::string skill_name;
  std::optional<std::string> prompt;

  // Lenient: a bare string, the keys "skill_name", "skillName" or "name"
  // (the first present counts), "prompt" else "query", or the same inside
  // "input" or "arguments". Nothing when no name is found.
  static std::optional<SkillArgs> from_tool_args(const json::Value& arguments);
};

// "Skill": runs one skill as a child run whose identity is the skill's
// instructions and whose tools are the skill's grants, narrowed by what the
// calling run may do (the session's own permissions for a session's run);
// gives the child's final text.
class SkillTool final : public BuiltinTool {
 public:
  SkillTool(agent::AgentConfig base_config, std::shared_ptr<skills::SkillRegistry> registry,
            std::shared_ptr<llm::LlmClient> client, std::shared_ptr<ToolExecutor> executor);
  boost::asio::awaitable<ToolOutput> execute(json::Value arguments, ToolContext context) const override;

  // The configuration of a child run of `skill`, from the base configuration.
  static agent::AgentConfig child_config(const agent::AgentConfig& base, const skills::SharedSkill& skill);

 private:
  agent::AgentConfig base_config_;
  std::shared_ptr<skills::SkillRegistry> registry_;
  std::shared_ptr<llm::LlmClient> client_;
  // The executor's registry holds this tool: a strong handle would keep both alive forever.
  std::weak_ptr<ToolExecutor> executor_;
};

}  // namespace nyx::tools::builtin
