// Delegation from inside a run, through the real loop: a session's run that
// uses a skill, whose run delegates with `task` or `parallel_task` (or uses
// another skill). What a child may do is bounded by the run that delegated,
// and every child of the session, background ones included, draws on one
// width without a chain of delegations starving itself.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "async/runtime.hpp"
#include "async/semaphore.hpp"
#include "async/timeout.hpp"
#include "core/agent/agent_loop.hpp"
#include "core/agent/execution_mode.hpp"
#include "core/delegation/registration.hpp"
#include "core/delegation/task/parallel_task_test_support.hpp"
#include "core/skills/skill_registry.hpp"
#include "core/subagent/agent_registry.hpp"
#include "core/tools/tool_context.hpp"
#include "core/tools/tool_executor.hpp"
#include "core/tools/tool_registry.hpp"
#include "testing/allow_all_permissions.hpp"
#include "testing/eventually.hpp"
#include "testing/llm/scripted_llm_client.hpp"
#include "testing/temp_dir.hpp"

namespace nyx::tools::task {
namespace {

using nyx::testing::ScriptedLlmClient;
using Script = std::vector<llm::LlmResponse>;

llm::LlmResponse call(const std::string& tool, json::Value arguments) {
  return ScriptedLlmClient::text_response("", {llm::ToolCall{"call_" + tool, tool, std::move(arguments)}});
}
llm::LlmResponse say(const std::string& text) { return ScriptedLlmClient::text_response(text); }
llm::LlmResponse use_skill(const std::string& name) {
  return call("Skill", {{"skill_name", name}, {"prompt", "go"}});
}
json::Value general(const std::string& prompt) {
  return {{"agent", "general"}, {"description", "d"}, {"prompt", prompt}};
}
llm::LlmResponse bash(const std::string& command) { return call("bash", {{"command", command}}); }

// A session's loop: every permission granted, skills loaded from a folder,
// the Skill tool on the parent's model and the delegation tools on the
// children's, drawing on `width`.
struct DelegationFromRunTest : ::testing::Test {
  async::Runtime rt{{.worker_threads = 4}};
  nyx::testing::TempDir dir;
  std::filesystem::path workspace = dir.write("ws/notes.txt", "alpha\n").parent_path();
  std::shared_ptr<ScriptedLlmClient> parent_model = std::make_shared<ScriptedLlmClient>();
  std::shared_ptr<ScriptedLlmClient> child_model = std::make_shared<ScriptedLlmClient>();
  agent::AgentLoop session;

  void build(std::shared_ptr<llm::LlmClient> children, ParallelWidth width) {
    dir.write("skills/reader/SKILL.md",
              "---\nname: reader\ndescription: r\nallowed-tools: Read, Task\n---\nRead.");
    dir.write("skills/fanout/SKILL.md",
              "---\nname: fanout\ndescription: f\nallowed-tools: Read, parallel_task\n---\nFan out.");
    dir.write("skills/outer/SKILL.md",
              "---\nname: outer\ndescription: o\nallowed-tools: Read, Skill, Task\n---\nNest.");
    dir.write("skills/inner/SKILL.md",
              "---\nname: inner\ndescription: i\nallowed-tools: Read, Bash, Task\n---\nRun.");
    auto skills = std::make_shared<skills::SkillRegistry>();
    ASSERT_EQ(skills->load_from_dir(dir / "skills"), 4u);
    auto executor = ToolExecutor::create(workspace.string());
    builtin::register_task_with_mcp_managers(executor->registry(), std::move(children),
                                             std::make_shared<subagent::AgentRegistry>(), workspace.string(),
                                             {}, nullptr, nullptr, std::move(width));
    session.llm_client = parent_model;
    session.tool_executor = executor;
    session.tool_context = std::make_shared<const ToolContext>(ToolContext::create(workspace));
    session.config.permission_checker = std::make_shared<nyx::testing::AllowAllPermissions>();
    session.config.planning_mode = prompts::PlanningMode::Disabled;
    session.config.skill_registry = skills;
    session.config.tools = executor->definitions();
    builtin::register_skill(executor->registry(), parent_model, skills, executor, session.config);
    session.config.tools = executor->definitions();
  }

  agent::AgentResult run(Script parent, Script children) {
    for (auto& r : parent) parent_model->push_response(std::move(r));
    for (auto& r : children) child_model->push_response(std::move(r));
    auto bounded = async::with_timeout(
        std::chrono::seconds(60), agent::execute_with_session(session, {}, "start", std::string("session"),
                                                              std::nullopt, async::CancellationToken()));
    auto result = rt.block_on(std::move(bounded));
    EXPECT_TRUE(result) << "the run did not end within 60 s";
    return result ? std::move(*result) : agent::AgentResult{};
  }
};

// What the model that asked for a call read back: the last message of its
// next request.
std::string reply_after(const ScriptedLlmClient& model, std::size_t request) {
  const auto calls = model.calls();
  if (request >= calls.size() || calls[request].messages.empty()) return "no such request";
  return calls[request].messages.back().to_value().dump();
}

TEST_F(DelegationFromRunTest, AChildNeverRunsWhatTheRunThatDelegatedMayNot) {
  build(child_model, ParallelWidth::of(4));
  struct Case {
    std::string name;
    Script parent;
    Script children;
    bool children_run_bash;  // else the parent's request `reply` shows the refusal
    std::size_t reply;
    bool runs;
  };
  const auto touch = [](const std::string& name) { return "touch " + name; };
  const std::vector<Case> cases = {
      // The control: the harness does see a bash that runs.
      {"session-direct", {bash(touch("session-direct")), say("done")}, {}, false, 1, true},
      {"skill-direct",
       {use_skill("reader"), bash(touch("skill-direct")), say("skill done"), say("done")},
       {},
       false,
       2,
       false},
      {"skill-task",
       {use_skill("reader"), call("task", general("run it")), say("skill done"), say("done")},
       {bash(touch("skill-task")), say("child done")},
       true,
       1,
       false},
      {"skill-parallel-task",
       {use_skill("fanout"), call("parallel_task", {{"tasks", {general("run it")}}}), say("skill done"),
        say("done")},
       {bash(touch("skill-parallel-task")), say("child done")},
       true,
       1,
       false},
      // A chain: the inner skill grants bash, the outer one does not.
      {"skill-skill-direct",
       {use_skill("outer"), use_skill("inner"), bash(touch("skill-skill-direct")), say("inner done"),
        say("outer done"), say("done")},
       {},
       false,
       3,
       false},
      {"skill-skill-task",
       {use_skill("outer"), use_skill("inner"), call("task", general("run it")), say("inner done"),
        say("outer done"), say("done")},
       {bash(touch("skill-skill-task")), say("child done")},
       true,
       1,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t parent_before = parent_model->call_count();
    const std::size_t child_before = child_model->call_count();
    const agent::AgentResult result = run(c.parent, c.children);
    EXPECT_EQ(result.text, "done");
    EXPECT_EQ(std::filesystem::exists(workspace / c.name), c.runs);
    if (!c.runs) {
      const std::string reply = c.children_run_bash ? reply_after(*child_model, child_before + c.reply)
                                                    : reply_after(*parent_model, parent_before + c.reply);
      EXPECT_NE(reply.find("bash"), std::string::npos) << reply;
      EXPECT_TRUE(reply.find("blocked by permission policy") != std::string::npos ||
                  reply.find("not allowed by any active skill") != std::string::npos)
          << reply;
    }
    EXPECT_EQ(parent_model->remaining(), 0u);
    EXPECT_EQ(child_model->remaining(), 0u);
  }
}

TEST_F(DelegationFromRunTest, ADelegationFromADelegatedRunCompletesUnderAFullWidth) {
  // One permit for the whole session: a background child takes it and waits
  // at the gate, then a skill's run fans out two more children behind it.
  auto children = std::make_shared<test::RoutedLlmClient>();
  auto gate = std::make_shared<async::Semaphore>(0);
  children->set_gate(gate);
  children->route("holder", {test::RoutedLlmClient::Behaviour::Answer, "held", true});
  build(children, ParallelWidth::of(1));
  json::Value holder = general("holder");
  holder["background"] = true;
  for (auto r : {call("task", holder), use_skill("fanout"),
                 call("parallel_task", {{"tasks", {general("first"), general("second")}}}), say("skill done"),
                 say("done")}) {
    parent_model->push_response(std::move(r));
  }
  auto running = rt.spawn(async::with_timeout(
      std::chrono::seconds(60), agent::execute_with_session(session, {}, "start", std::string("session"),
                                                            std::nullopt, async::CancellationToken())));
  // The fan-out was asked for while the holder keeps the only permit.
  ASSERT_TRUE(nyx::testing::eventually([&] { return children->arrivals() == 1; }));
  ASSERT_TRUE(nyx::testing::eventually([&] { return parent_model->call_count() == 3; }));
  EXPECT_EQ(children->arrivals(), 1u);
  gate->add_permits(1);
  auto result = rt.block_on(running.join());
  ASSERT_TRUE(result) << "the nested delegation did not complete within 60 s";
  EXPECT_EQ(result->text, "done");
  EXPECT_EQ(children->arrivals(), 3u);
  EXPECT_EQ(children->max_active(), 1u);
  const std::string fan_out = reply_after(*parent_model, 3);
  EXPECT_NE(fan_out.find("Executed 2 tasks in parallel"), std::string::npos) << fan_out;
  EXPECT_EQ(fan_out.find("[ERR]"), std::string::npos) << fan_out;
}

}  // namespace
}  // namespace nyx::tools::task
