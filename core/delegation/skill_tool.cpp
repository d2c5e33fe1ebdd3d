/*
 * Runs a skill as a child agent loop and returns its final text as the tool's output. execute()
 * parses the model's arguments, looks the skill up, takes over the caller's permissions and hooks,
 * and lets child_config turn that base into the child's configuration. The child gets its own
 * invocation but shares the caller's cancellation token and session id. Failures along the way
 * come back as error outputs, so the calling model can read them.
 */
#include "core/delegation/skill_tool.hpp"

#include <exception>
#include <utility>

#include <fmt/format.h>

#include "base/ids/uuid.hpp"
#include "core/agent/agent_loop.hpp"
#include "core/agent/execution_mode.hpp"
#include "core/agent/invocation_context.hpp"
#include "core/agent/scoped_tool_invoker.hpp"
#include "core/child_run/run_permission_checker.hpp"
#include "core/skills/skill_grant_checker.hpp"
#include "core/skills/skill_permission_policy.hpp"
#include "core/skills/skill_registry.hpp"
#include "core/tools/tool_executor.hpp"

namespace nyx::tools::builtin {
namespace {

// Calls itself for nested forms: {"input": {"name": "x"}} gives the skill "x". A name at the outer
// level wins over a nested one.
std::optional<SkillArgs> parse_from_value(const json::Value& v) {
  if (v.is_string()) return SkillArgs{v.get<std::string>(), std::nullopt};
  if (!v.is_object()) return std::nullopt;
  for (const char* key : {"skill_name", "skillName", "name"}) {
    auto it = v.find(key);
    if (it == v.end()) continue;
    // A name of the wrong type ends the search through the keys: {"skill_name": 5, "name": "x"}
    // does not fall back to "x", though "input" and "arguments" are still tried.
    if (!it->is_string()) break;
    SkillArgs args{it->get<std::string>(), std::nullopt};
    auto prompt = v.find("prompt");
    // "query" is looked up only when "prompt" is absent; a "prompt" that is not a string leaves
    // the prompt unset.
    if (prompt == v.end()) prompt = v.find("query");
    if (prompt != v.end() && prompt->is_string()) args.prompt = prompt->get<std::string>();
    return args;
  }
  // When "input" is present its outcome is final, even if it holds no name and "arguments" does.
  if (auto it = v.find("input"); it != v.end()) return parse_from_value(*it);
  if (auto it = v.find("arguments"); it != v.end()) return parse_from_value(*it);
  return std::nullopt;
}

}  // namespace

std::optional<SkillArgs> SkillArgs::from_tool_args(const json::Value& arguments) {
  return parse_from_value(arguments);
}

SkillTool::SkillTool(agent::AgentConfig base_config, std::shared_ptr<skills::SkillRegistry> registry,
                     std::shared_ptr<llm::LlmClient> client, std::shared_ptr<ToolExecutor> executor)
    : BuiltinTool("Skill"),
      base_config_(std::move(base_config)),
      registry_(std::move(registry)),
      client_(std::move(client)),
      executor_(std::move(executor)) {}

// Works on a copy, so the base configuration is left as it was for the next skill.
agent::AgentConfig SkillTool::child_config(const agent::AgentConfig& base, const skills::SharedSkill& skill) {
  agent::AgentConfig child = base;
  auto grants =
      std::make_shared<const permissions::PermissionPolicy>(skills::create_skill_permission_policy(*skill));
  // The grants narrow the session's rules; they never stand in for them.
  child.permission_checker = std::make_shared<skills::SkillGrantChecker>(base.permission_checker, grants);
  child.enforce_active_skill_tool_restrictions = true;
  // The child gets a registry of its own holding just this skill, so the tool restrictions
  // switched on above are judged by this skill's grants and not by those of the session's other
  // skills.
  child.skill_registry = std::make_shared<skills::SkillRegistry>();
  child.skill_registry->register_unchecked(skill);
  child.prompt_slots.role = fmt::format("You are executing the '{}' skill.\n\n{}\n\n{}", skill->name,
                                        skill->description, skill->content);
  return child;
}

boost::asio::awaitable<ToolOutput> SkillTool::execute(json::Value arguments, ToolContext context) const {
  std::optional<SkillArgs> args = SkillArgs::from_tool_args(arguments);
  if (!args) co_return ToolOutput::error("missing field 'skill_name'");
  skills::SharedSkill skill = registry_->get(args->skill_name);
  if (!skill) co_return ToolOutput::error(fmt::format("Skill '{}' not found", args->skill_name));

  // Both are copied out first because context is moved into the child's tool context below, while
  // the token is needed again after the run.
  async::CancellationToken token = context.cancellation;
  std::optional<std::string> session_id = context.session_id;
  // The grants narrow what the run that called the skill may do (another
  // Skill run's grants included), not only the session's rules.
  agent::AgentConfig base = base_config_;
  // Without a calling loop the permissions given at registration stay in force.
  if (auto caller = agent::calling_loop(context)) {
    base.permission_checker = child_run::run_permission_checker(caller->config);
    // A session's hooks are given to its runs' loops, not to the
    // configuration this tool was registered with: a hook that blocks the
    // caller's calls blocks the skill's too.
    if (!base.hook_engine) base.hook_engine = caller->config.hook_engine;
  }
  agent::AgentLoop loop;
  loop.llm_client = client_;
  // Holding the locked handle in the loop keeps the executor alive for the length of the run.
  loop.tool_executor = executor_.lock();
  if (!loop.tool_executor) co_return ToolOutput::error("Skill tool executor is no longer available");
  // The model picks the child's calls: the host's trust stays with the host's own call.
  loop.tool_context = std::make_shared<const ToolContext>(std::move(context).without_host_trust());
  loop.config = child_config(base, skill);
  std::string prompt = args->prompt.value_or(fmt::format("Execute the '{}' skill", skill->name));
  // Each run gets a fresh id, such as "standalone-" and a UUID. The invocation has to be made
  // before loop is moved into the run.
  agent::InvocationContext invocation = loop.invocation_context(fmt::format("standalone-{}", ids::uuid_v4()),
                                                                session_id.value_or(""), std::nullopt, token);
  agent::AgentResult result;
  try {
    auto run = agent::execute_with_invocation(std::move(loop), {}, std::move(prompt), std::move(invocation));
    result = co_await std::move(run);
  } catch (const std::exception& e) {
    co_return ToolOutput::error(e.what());
  }
  // A cancelled run may also end by returning normally, so the token is checked before the text is
  // passed on as a success.
  if (token.is_cancelled())
    co_return ToolOutput::error(fmt::format("Skill '{}' cancelled by caller", skill->name));
  json::Value metadata = {{"skill_name", skill->name},
                          {"tool_calls", result.tool_calls_count},
                          {"usage", result.usage.to_value()}};
  co_return ToolOutput::success_with(std::move(result.text)).with_metadata(std::move(metadata));
}

}  // namespace nyx::tools::builtin
