// The capability, governance and workflow operations a host calls on a live
// session besides sending prompts.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "async/semaphore.hpp"
#include "async/timeout.hpp"
#include "core/agent/turn_test_support.hpp"
#include "core/agent_api/agent_session.hpp"
#include "core/agent_api/capability_facade.hpp"
#include "core/agent_api/safe_canonicalize.hpp"
#include "core/agent_api/session_builder.hpp"
#include "core/agent_api/session_close.hpp"
#include "core/agent_api/session_config.hpp"
#include "core/agent_api/session_facade.hpp"
#include "core/agent_api/session_governance.hpp"
#include "core/agent_api/session_test_fixture.hpp"
#include "core/agent_api/session_verification.hpp"
#include "core/agent_api/workflow_facade.hpp"
#include "core/config/mcp_server_config.hpp"
#include "core/delegation/task/parallel_task_test_support.hpp"
#include "core/error/code_error.hpp"
#include "core/hooks/hook_engine.hpp"
#include "core/orchestration/execute_steps_parallel.hpp"
#include "core/skills/skill_registry.hpp"
#include "core/store/memory_session_store.hpp"
#include "core/subagent/agent_registry.hpp"
#include "core/subagent_task_tracker/in_memory_subagent_task_tracker.hpp"
#include "core/tools/tool_executor.hpp"
#include "core/tools/tool_registry.hpp"
#include "core/verification/summary_text.hpp"
#include "testing/eventually.hpp"
#include "testing/llm/openai_fixture.hpp"
#include "testing/llm/openai_stream_turns.hpp"
#include "testing/verification_check.hpp"

namespace nyx::agent_api {
namespace {

using error::CodeError;
using nyx::testing::OpenAiFixture;

// The name tells decisions apart: comparing a result with denied_by("host") shows which guard gave
// the answer, not just that something was denied.
budget::BudgetDecision denied_by(std::string who) {
  return budget::BudgetDecision{budget::BudgetDecision::Deny{"tokens", std::move(who)}};
}

// Lets each event proceed. The tests only count its registrations or expect them to be refused.
class PassHandler final : public hooks::HookHandler {
 public:
  hooks::HookResponse handle(const hooks::HookEvent&) override { return hooks::HookResponse::proceed(); }
};

// Maps each tool name to the registered object itself. The shared pointers keep old tools alive,
// so a tool made again cannot land on the same address and pass for the old one when two snapshots
// are compared.
std::map<std::string, std::shared_ptr<tools::Tool>> tools_of(const AgentSession& s) {
  std::map<std::string, std::shared_ptr<tools::Tool>> out;
  for (const auto& d : s.tool_executor->definitions()) out[d.name] = s.tool_executor->registry()->get(d.name);
  return out;
}

class SessionFacadesTest : public SessionTest {
 protected:
  // A session whose parts `adjust` changes before assembly; not registered
  // with the Agent.
  std::shared_ptr<AgentSession> assemble(const std::function<void(AgentSession::Parts&)>& adjust) {
    // The same canonical path goes to both the option resolution and the part building, so the two
    // agree on the workspace.
    const auto canonical = safe_canonicalize(workspace.path());
    auto resolved =
        rt.block_on(ResolvedSessionConfig::resolve(prepare_session_options(*agent, {}), agent, canonical));
    auto parts = rt.block_on(build_agent_session_parts(std::move(resolved), agent, canonical));
    // Runs after the parts are built and before they become a session, so a change here looks to
    // the session like its own configuration.
    adjust(parts);
    return assemble_agent_session(std::move(parts));
  }
};

// Sets up one hook, one skill and one report, closes the session, then tries each change in a
// table and expects SessionClosed. The checks after the loop matter as much as the exceptions: an
// operation that changed something and then threw would pass the loop but fail there.
TEST_F(SessionFacadesTest, AfterCloseEveryChangeIsRefusedWhileTheReadersAnswer) {
  // Makes the workspace fit the go-default preset, which is looked up again after the close.
  workspace.write("go.mod", "module example.com/m\n");
  testing::TempDir agents;
  agents.write("late.md", "---\nname: late-dir\ndescription: d\n---\nbody\n");
  auto s = open();
  register_hook(*s, hooks::Hook::make("kept", hooks::HookEventType::PreToolUse));
  add_skill(*s,
            std::make_shared<const skills::Skill>(skills::Skill{.name = "kept-skill", .description = "d"}));
  // Recorded through the same runtime wrapper that the verification readers use, so they must find
  // this report, subject "build", once the session is closed.
  VerificationRuntime(s->verification_reports)
      .record(verification::VerificationReport::create(
          "build", {nyx::testing::make_check(verification::VerificationStatus::Passed)}));
  rt.block_on(s->close_handle->close());

  const auto skill = std::make_shared<const skills::Skill>(skills::Skill{.name = "late", .description = "d"});
  const subagent::WorkerAgentSpec late{.name = "late-agent", .description = "d"};
  // The wrappers drop return values so that operations of different shapes fit one table. Removals
  // name things that were there before the close, such as "kept" and "task", and additions use
  // "late" names, so a change that slipped through can be told apart afterwards.
  const std::vector<std::pair<std::string, std::function<void()>>> guarded = {
      {"add_skill", [&] { add_skill(*s, skill); }},
      {"remove_skill", [&] { remove_skill(*s, "kept-skill"); }},
      {"register_worker_agent", [&] { register_worker_agent(*s, late); }},
      {"register_worker_agents",
       [&] {
         register_worker_agents(*s, {late, late});
       }},
      {"register_agent_dir", [&] { register_agent_dir(*s, agents.path()); }},
      {"unregister_dynamic_tool", [&] { unregister_dynamic_tool(*s, "task"); }},
      {"register_dynamic_workflow_runtime", [&] { register_dynamic_workflow_runtime(*s); }},
      {"register_hook",
       [&] { register_hook(*s, hooks::Hook::make("late", hooks::HookEventType::PreToolUse)); }},
      {"unregister_hook", [&] { unregister_hook(*s, "kept"); }},
      {"register_hook_handler", [&] { register_hook_handler(*s, "kept", std::make_shared<PassHandler>()); }},
      {"unregister_hook_handler", [&] { unregister_hook_handler(*s, "kept"); }},
      {"set_budget_guard",
       [&] { set_budget_guard(*s, std::make_shared<agent::test::FixedBudget>(denied_by("late"))); }},
      {"add_mcp_server", [&] { rt.block_on(add_mcp_server(s, mcp::McpServerConfig{.name = "late"})); }},
      {"remove_mcp_server", [&] { rt.block_on(remove_mcp_server(s, "late")); }},
  };
  for (const auto& [name, op] : guarded) {
    // An operation that returns normally is reported and the loop goes on to the next. A CodeError
    // of another kind stops the test at the assertion, since the session id below is read through
    // that pointer.
    try {
      op();
      ADD_FAILURE() << name << " ran on a closed session";
    } catch (const CodeError& e) {
      const auto* closed = e.get_if<CodeError::SessionClosed>();
      ASSERT_NE(closed, nullptr) << name << ": " << e.debug_string();
      EXPECT_EQ(closed->session_id, s->session_id) << name;
    }
  }

  // Nothing changed, and the readers still answer.
  EXPECT_FALSE(s->agent_registry->get("late-agent"));
  EXPECT_FALSE(s->agent_registry->get("late-dir"));
  // The attempted unregister_dynamic_tool did not take the delegation tool away.
  EXPECT_NE(s->tool_executor->registry()->get("task"), nullptr);
  EXPECT_EQ(s->tool_executor->registry()->get("dynamic_workflow"), nullptr);
  // Exactly one hook means that "late" was not added and "kept" was not removed.
  EXPECT_EQ(hook_count(*s), 1u);
  EXPECT_EQ(s->hook_engine->handler_count(), 0u);
  EXPECT_EQ(budget_guard(*s), nullptr);
  const auto names = skill_names(*s);
  EXPECT_EQ(std::find(names.begin(), names.end(), "late"), names.end());
  EXPECT_EQ(std::find(names.begin(), names.end(), "kept-skill"), names.end());  // close took it back
  // Neither the refused add_mcp_server nor the refused removal left an entry for "late".
  EXPECT_TRUE(rt.block_on(mcp_status(s)).empty());
  ASSERT_EQ(verification_presets(*s).size(), 1u);
  EXPECT_EQ(verification_presets(*s)[0].id, "go-default");
  ASSERT_EQ(verification_reports(*s).size(), 1u);
  EXPECT_EQ(verification_reports(*s)[0].subject, "build");
  EXPECT_EQ(verification_summary(*s).report_count, 1u);
  EXPECT_EQ(verification_summary_text(*s),
            verification::format_verification_summary(verification_summary(*s)));
}

// Follows one id through both tables of the hook engine. The counts are read after each step
// because the hook and its handler have separate lifetimes: two registrations of "h1" are still
// one hook, and its handler goes only when it is unregistered itself.
TEST_F(SessionFacadesTest, HooksAndTheirHandlersComeAndGoById) {
  auto s = open();
  register_hook(*s, hooks::Hook::make("h1", hooks::HookEventType::PreToolUse));
  register_hook_handler(*s, "h1", std::make_shared<PassHandler>());
  EXPECT_EQ(hook_count(*s), 1u);
  EXPECT_EQ(s->hook_engine->handler_count(), 1u);
  // Hooks and handlers are apart: replacing or removing the hook keeps its handler.
  register_hook(*s, hooks::Hook::make("h1", hooks::HookEventType::PostToolUse));
  EXPECT_EQ(s->hook_engine->handler_count(), 1u);
  ASSERT_TRUE(unregister_hook(*s, "h1"));
  EXPECT_EQ(s->hook_engine->handler_count(), 1u);
  unregister_hook_handler(*s, "h1");
  EXPECT_EQ(s->hook_engine->handler_count(), 0u);

  // Registered afresh so that the removal has a known hook to give back. The id and event type are
  // compared, and a second removal must give nothing.
  register_hook(*s, hooks::Hook::make("h1", hooks::HookEventType::PreToolUse));
  const auto removed = unregister_hook(*s, "h1");
  ASSERT_TRUE(removed);
  EXPECT_EQ(removed->id, "h1");
  EXPECT_EQ(removed->event_type, hooks::HookEventType::PreToolUse);
  EXPECT_FALSE(unregister_hook(*s, "h1"));
  EXPECT_EQ(hook_count(*s), 0u);
}

// Looks at the guard in three ways: budget_guard gives the host's own guard, parent_run_context
// the one in force, and a workflow's decision the one that is really asked. With no host guard the
// first is null while the other two fall back to the configured guard.
TEST_F(SessionFacadesTest, TheHostsBudgetGuardWinsUntilClearedThenTheConfiguredOneAgain) {
  auto configured = std::make_shared<agent::test::FixedBudget>(denied_by("configured"));
  // As the session's configuration would give it.
  auto s = assemble([&](AgentSession::Parts& parts) { parts.agent_config.budget_guard = configured; });
  auto host = std::make_shared<agent::test::FixedBudget>(denied_by("host"));
  // The workflow gets no token limit of its own, so a denial carries the name of the session guard
  // behind it. A new workflow is made on each call, so it picks up the guard in force at that
  // moment.
  auto workflow_decision = [&] {
    auto workflow = workflow_with_token_budget(*s, std::nullopt);
    return rt.block_on(workflow.token_budget->check_before_llm(s->session_id, 1));
  };
  // Taken before the guard changes, because the pointers in it are what the refreshed tools are
  // compared with.
  const auto before = tools_of(*s);

  set_budget_guard(*s, host);
  EXPECT_EQ(budget_guard(*s), host);
  EXPECT_EQ(parent_run_context(*s).budget_guard, host);
  EXPECT_EQ(workflow_decision(), denied_by("host"));
  // The delegation and skill tools were made again, with the new guard.
  const auto after = tools_of(*s);
  for (const char* refreshed : {"task", "parallel_task", "Skill", "search_skills"}) {
    ASSERT_TRUE(before.count(refreshed)) << refreshed;
    EXPECT_NE(after.at(refreshed), before.at(refreshed)) << refreshed;
  }
  // A tool outside the delegation and skill groups keeps its object, so the refresh is not a
  // rebuild of the whole registry.
  EXPECT_EQ(after.at("read"), before.at("read"));

  set_budget_guard(*s, nullptr);
  EXPECT_EQ(budget_guard(*s), nullptr);
  EXPECT_EQ(parent_run_context(*s).budget_guard, configured);
  EXPECT_EQ(workflow_decision(), denied_by("configured"));
}

// The id comes from the session id alone. A second workflow with a different limit therefore has
// the same id, and callers cannot use it to tell two workflows of one session apart.
TEST_F(SessionFacadesTest, TokenBudgetedWorkflowsAreNamedAfterTheSession) {
  auto s = open();
  auto first = workflow_with_token_budget(*s, 100);
  auto second = workflow_with_token_budget(*s, std::nullopt);
  EXPECT_EQ(first.id, "wf-" + s->session_id);
  EXPECT_EQ(second.id, first.id);
  ASSERT_TRUE(first.budget_snapshot());
  EXPECT_EQ(first.budget_snapshot()->limit_tokens, 100u);
}

// The maps compare both names and tool pointers, so the refresh must neither add the missing
// delegation tools nor replace an existing one.
TEST_F(SessionFacadesTest, WithoutManualDelegationTheDelegationRefreshLeavesTheToolsAlone) {
  SessionOptions o;
  o.manual_delegation_enabled = false;
  auto s = open(std::move(o));
  const auto before = tools_of(*s);
  ASSERT_FALSE(before.count("task"));
  refresh_task_delegation_tools(*s);
  EXPECT_EQ(tools_of(*s), before);
}

// Seven children start from three places: three steps in workflow a, three in workflow b and one
// background task. With a width of 2 for the whole session, only two may reach the model at once.
// If each executor had its own width, more would arrive together.
TEST_F(SessionFacadesTest, EveryDelegatedChildOfTheSessionDrawsOnOneWidth) {
  using tools::task::test::RoutedLlmClient;
  auto children = std::make_shared<RoutedLlmClient>();
  // Starts with no permits, so children stay at the model until the test lets them go one by one.
  auto gate = std::make_shared<async::Semaphore>(0);
  children->set_gate(gate);
  children->route("worker", {RoutedLlmClient::Behaviour::Answer, "worked", true});
  SessionOptions o = SessionOptions{}.with_max_parallel_tasks(2);
  o.llm_client = children;
  auto s = open(std::move(o));
  // Tag "a" gives task-a0 to task-a2 with prompts "worker a0" to "worker a2". Each prompt contains
  // the "worker" text that the route above is set for.
  const auto steps = [&](const std::string& tag) {
    std::vector<orchestration::AgentStepSpec> out;
    for (int i = 0; i < 3; ++i) {
      out.push_back({fmt::format("task-{}{}", tag, i), "explore", "d", fmt::format("worker {}{}", tag, i),
                     std::nullopt, s->session_id, std::nullopt});
    }
    return out;
  };
  // Turns a deadlock into an empty outcome after 60 seconds, so the test fails at the join instead
  // of hanging.
  const auto bounded = [](auto work) {
    return async::with_timeout(std::chrono::seconds(60), std::move(work));
  };
  // Two host workflow calls at once, each with an executor of its own.
  auto first = rt.spawn(bounded(orchestration::execute_steps_parallel(agent_executor(*s), steps("a"), {})));
  auto second = rt.spawn(bounded(orchestration::execute_steps_parallel(
      workflow_with_token_budget(*s, std::nullopt).executor, steps("b"), {})));
  // A background task through delegation tools made again meanwhile.
  refresh_task_delegation_tools(*s);
  // Asked for in the background so that the call returns while the gate is still shut. In the
  // foreground it would wait for a permit that is only added in the loop below.
  const auto started = rt.block_on(s->tool_executor->registry()->get("task")->execute(
      {{"agent", "explore"}, {"description", "d"}, {"prompt", "worker bg"}, {"background", true}},
      s->tool_context));
  EXPECT_TRUE(started.success) << started.content;

  // Each permit lets one child finish and so frees a place for the next. With released at 0 the
  // test waits for 2 arrivals, at 3 for 5, and from 5 on for all 7, because the minimum caps the
  // target at the number of children.
  for (std::size_t released = 0; released < 7; ++released) {
    ASSERT_TRUE(nyx::testing::eventually(
        [&] { return children->arrivals() >= std::min<std::size_t>(released + 2, 7); }));
    // Finished children plus the two places give the upper limit. One arrival more would mean that
    // a child got in without waiting for the shared width.
    EXPECT_LE(children->arrivals(), released + 2);
    gate->add_permits(1);
  }
  // The outcome is tested before it is read, since it is empty when the time ran out.
  for (auto* workflow : {&first, &second}) {
    auto outcomes = rt.block_on(workflow->join());
    ASSERT_TRUE(outcomes) << "a workflow did not end within 60 s";
    for (const auto& step : *outcomes) EXPECT_TRUE(step.success) << step.output;
  }
  // The background task belongs to neither workflow, so joining them does not wait for it. The
  // tracker is polled until all seven children are completed.
  EXPECT_TRUE(nyx::testing::eventually([&] {
    const auto tasks = rt.block_on(s->task_tracker->list());
    return std::count_if(tasks.begin(), tasks.end(), [](const auto& t) {
             return t.status == subagent_task_tracker::SubagentStatus::Completed;
           }) == 7;
  }));
  EXPECT_EQ(children->arrivals(), 7u);
  // Exactly 2 shows both that the limit held for the whole run and that the children really ran
  // side by side.
  EXPECT_EQ(children->max_active(), 2u);
  rt.block_on(s->close_handle->close());
}

// The tool is absent from a new session, present after the request and absent again after removal,
// all seen through the registry of the same session.
TEST_F(SessionFacadesTest, TheDynamicWorkflowToolComesOnRequestAndCanBeTakenBack) {
  auto s = open();
  const auto& registry = s->tool_executor->registry();
  EXPECT_EQ(registry->get("dynamic_workflow"), nullptr);
  register_dynamic_workflow_runtime(*s);
  ASSERT_NE(registry->get("dynamic_workflow"), nullptr);
  unregister_dynamic_tool(*s, "dynamic_workflow");
  EXPECT_EQ(registry->get("dynamic_workflow"), nullptr);
}

// The count returned is of agents registered, not files seen. An empty directory and a missing one
// both give 0 without an error.
TEST_F(SessionFacadesTest, AgentDirectoriesRegisterWhatTheyHold) {
  auto s = open();
  testing::TempDir empty;
  EXPECT_EQ(register_agent_dir(*s, empty.path()), 0u);
  EXPECT_EQ(register_agent_dir(*s, empty.path() / "missing"), 0u);

  testing::TempDir dir;
  dir.write("one.md", "---\nname: one\ndescription: first\n---\nbody\n");
  // Covers two things at once: a file in a subdirectory, and plain YAML without front matter
  // markers.
  dir.write("nested/two.yaml", "name: two\ndescription: second\n");
  // A file that cannot be read as an agent is passed over and does not stop the others, so three
  // files give a count of 2.
  dir.write("broken.md", "no front matter");
  EXPECT_EQ(register_agent_dir(*s, dir.path()), 2u);
  EXPECT_EQ(s->agent_registry->get("one")->description, "first");
  EXPECT_EQ(s->agent_registry->get("two")->description, "second");
}

// One agent file lies in the workspace directory and another is only linked from it. The linked
// file is itself well formed, so its absence from the registry comes from where it lies and not
// from its content.
TEST_F(SessionFacadesTest, AnAgentDirectoryInTheWorkspaceIsReadThroughItsRoot) {
  auto s = open();
  testing::TempDir outside;
  outside.write("far.md", "---\nname: far\ndescription: outside\n---\nbody\n");
  const std::filesystem::path dir = std::filesystem::path(s->workspace) / "team-agents";
  std::filesystem::create_directories(dir);
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // directory is read.
  std::ofstream(dir / "near.md") << "---\nname: near\ndescription: inside\n---\nbody\n";
  std::filesystem::create_symlink(outside.path() / "far.md", dir / "far.md");
  EXPECT_EQ(register_agent_dir(*s, dir), 1u);
  EXPECT_TRUE(s->agent_registry->get("near"));
  EXPECT_FALSE(s->agent_registry->get("far"));  // the link leads out of the workspace
}

// A scripted model that delegates to two agents registered on the live
// session, one by spec and one from a directory, over the real client.
class LiveDelegationTest : public OpenAiSessionTest {};

// Runs a parent that calls the task tool twice, once for each way of registering an agent. The
// request bodies then show which prompt reached whom and that each child's answer came back to the
// parent.
TEST_F(LiveDelegationTest, TheTaskToolReachesAgentsRegisteredOnTheLiveSession) {
  using nyx::testing::openai::stream_text_turn;
  using nyx::testing::openai::stream_tool_turn;
  auto s = rt.block_on(create_session_async(agent, workspace.path().string(),
                                            options(std::make_shared<store::MemorySessionStore>())));
  register_worker_agent(*s, {.name = "scout",
                             .description = "looks around",
                             .kind = subagent::WorkerAgentKind::Custom,
                             .prompt = "You are SCOUT-PROMPT-MARK."});
  testing::TempDir agents;
  agents.write("dirbot.md",
               "---\nname: dirbot\ndescription: answers from a file\n---\nYou are DIRBOT-PROMPT-MARK.\n");
  ASSERT_EQ(register_agent_dir(*s, agents.path()), 1u);

  // Scripts a model turn that asks for the task tool, with the agent's name as the only argument
  // that differs.
  auto task_call = [](std::string id, std::string agent_name) {
    return stream_tool_turn(
        {{std::move(id), "task",
          json::Value{{"agent", std::move(agent_name)}, {"description", "look"}, {"prompt", "find it"}}}});
  };
  // One server answers parent and children alike, so the order here is the order of requests:
  // parent calls scout, scout answers, parent calls dirbot, dirbot answers, parent ends. Adding a
  // model call anywhere shifts each later answer to the wrong caller.
  server.answer({
      OpenAiFixture::stream(task_call("call_1", "scout")),
      OpenAiFixture::stream(stream_text_turn({"scout found the thing"})),
      OpenAiFixture::stream(task_call("call_2", "dirbot")),
      OpenAiFixture::stream(stream_text_turn({"dirbot agrees"})),
      OpenAiFixture::stream(stream_text_turn({"Both agents answered."})),
  });
  // Without a history from the caller, the run uses the session's own.
  auto result = rt.block_on(send_with_attachments(s, "ask both agents", {}, std::nullopt));

  EXPECT_EQ(result.text, "Both agents answered.");
  // Five requests are three from the parent (0, 2 and 4) and one from each child (1 and 3). The
  // count is asserted first because the checks below read bodies by these indexes.
  ASSERT_EQ(server.request_count(), 5u);
  auto body = [&](std::size_t i) { return server.request_body(i).dump(); };
  EXPECT_EQ(body(0).find("PROMPT-MARK"), std::string::npos);  // the prompts reach only the children
  EXPECT_NE(body(1).find("SCOUT-PROMPT-MARK"), std::string::npos) << body(1);
  EXPECT_NE(body(2).find("scout found the thing"), std::string::npos);  // the task result, to the parent
  EXPECT_NE(body(3).find("DIRBOT-PROMPT-MARK"), std::string::npos) << body(3);
  EXPECT_NE(body(4).find("dirbot agrees"), std::string::npos);
  rt.block_on(s->close_handle->close());
}

}  // namespace
}  // namespace nyx::agent_api
