// A background task outlives the run that started it and ends with the
// session. The parent is a real loop whose model asks for a background
// "task"; the child's model is the local chat-completions server, which holds
// its answer behind a gate until the test has looked at the finished parent.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "async/clock.hpp"
#include "async/runtime.hpp"
#include "async/timeout.hpp"
#include "core/agent/agent_loop.hpp"
#include "core/agent/execution_mode.hpp"
#include "core/delegation/registration.hpp"
#include "core/llm/openai/client.hpp"
#include "core/subagent/agent_registry.hpp"
#include "core/subagent_task_tracker/in_memory_subagent_task_tracker.hpp"
#include "core/tools/tool_context.hpp"
#include "core/tools/tool_executor.hpp"
#include "testing/allow_all_permissions.hpp"
#include "testing/gate.hpp"
#include "testing/llm/openai_fixture.hpp"
#include "testing/llm/openai_stream_turns.hpp"
#include "testing/llm/scripted_llm_client.hpp"
#include "testing/temp_dir.hpp"

namespace nyx::tools::task {
namespace {

using nyx::testing::OpenAiFixture;
using subagent_task_tracker::SubagentStatus;

constexpr std::string_view kParentSession = "parent-session";

struct BackgroundTaskLifetimeTest : ::testing::Test {
  OpenAiFixture server;
  std::shared_ptr<nyx::testing::Gate> child_answer = nyx::testing::Gate::make();
  nyx::testing::TempDir dir;
  async::Runtime rt{{.worker_threads = 2}};
  std::shared_ptr<llm::openai::OpenAiClient> child_model =
      std::make_shared<llm::openai::OpenAiClient>("sk-test", "gpt-4o-mini");
  std::shared_ptr<nyx::testing::ScriptedLlmClient> parent_model =
      std::make_shared<nyx::testing::ScriptedLlmClient>();
  std::shared_ptr<subagent_task_tracker::InMemorySubagentTaskTracker> tracker =
      std::make_shared<subagent_task_tracker::InMemorySubagentTaskTracker>();
  async::broadcast::Sender<events::AgentEvent> events = async::broadcast::channel<events::AgentEvent>(1024);
  async::broadcast::Receiver<events::AgentEvent> seen = events.subscribe();
  // As a session holds them: each run's token is a child of the session's.
  async::CancellationToken session;
  agent::AgentLoop parent;

  BackgroundTaskLifetimeTest() {
    child_model->with_base_url(server.base_url() + "/v1/");
    child_model->set_clock(std::make_shared<async::ManualClock>(true));
    nyx::testing::Response held =
        OpenAiFixture::stream(nyx::testing::openai::stream_text_turn({"Two TODOs."}));
    held.hold = child_answer;
    server.answer({held});

    auto tools = ToolExecutor::create(dir.path().string());
    builtin::register_task_with_mcp_managers(tools->registry(), child_model,
                                             std::make_shared<subagent::AgentRegistry>(), dir.path().string(),
                                             {}, nullptr, tracker);
    parent.llm_client = parent_model;
    parent.tool_executor = tools;
    parent.tool_context =
        std::make_shared<const ToolContext>(ToolContext::create(dir.path()).with_agent_event_tx(events));
    parent.config.tools = tools->definitions();
    parent.config.planning_mode = prompts::PlanningMode::Disabled;
    parent.config.permission_checker = std::make_shared<nyx::testing::AllowAllPermissions>();
  }
  ~BackgroundTaskLifetimeTest() override { child_answer->release(); }

  // One parent run that starts the background task and ends normally with
  // the child still waiting for its model; gives the task id.
  std::string run_parent_to_its_end(async::CancellationToken run) {
    parent_model->push_response(nyx::testing::ScriptedLlmClient::text_response(
        "", {llm::ToolCall{"call_task", "task",
                           json::Value{{"agent", "explore"},
                                       {"description", "Find TODOs"},
                                       {"prompt", "find every TODO"},
                                       {"background", true}}}}));
    parent_model->push_text("The search runs in the background.");
    agent::AgentResult result = rt.block_on(agent::execute_with_session(
        parent, {}, "find every TODO", std::string(kParentSession), std::nullopt, std::move(run)));
    EXPECT_EQ(result.text, "The search runs in the background.");
    auto first = rt.block_on(seen.recv());
    const auto* start = std::get<events::AgentEvent>(first).get_if<events::SubagentStart>();
    EXPECT_TRUE(start);
    if (!start) return {};
    EXPECT_EQ(start->parent_session_id, kParentSession);
    // The child is under way: its model call has reached the server.
    EXPECT_TRUE(server.server().wait_for_requests(1, std::chrono::seconds(30)));
    return start->task_id;
  }

  // The next end on the stream; a task that never ends fails the test
  // instead of hanging it.
  events::SubagentEnd next_end() {
    auto next = [this]() -> async::Awaitable<events::SubagentEnd> {
      for (;;) {
        auto r = co_await seen.recv();
        auto* e = std::get_if<events::AgentEvent>(&r);
        if (!e) co_return events::SubagentEnd{.output = "stream closed"};
        if (const auto* end = e->get_if<events::SubagentEnd>()) co_return *end;
      }
    };
    auto timed = rt.block_on(async::with_timeout(std::chrono::seconds(30), next()));
    if (!timed) return events::SubagentEnd{.output = "no end within 30 s"};
    return std::move(*timed);
  }
};

TEST_F(BackgroundTaskLifetimeTest, OutlivesTheRunThatStartedIt) {
  std::optional<async::CancellationToken> run = session.child_token();
  const std::string id = run_parent_to_its_end(*run);
  ASSERT_FALSE(id.empty());
  // A normal end cancels nothing: the session forgets the run's token.
  EXPECT_FALSE(run->is_cancelled());
  run.reset();
  auto running = rt.block_on(tracker->get(id));
  ASSERT_TRUE(running);
  EXPECT_EQ(running->status, SubagentStatus::Running);

  child_answer->release();
  const events::SubagentEnd end = next_end();
  EXPECT_EQ(end.task_id, id);
  EXPECT_TRUE(end.success);
  EXPECT_EQ(end.output, "Two TODOs.");
  auto done = rt.block_on(tracker->get(id));
  ASSERT_TRUE(done);
  EXPECT_EQ(done->status, SubagentStatus::Completed);
  EXPECT_EQ(done->output, "Two TODOs.");
}

TEST_F(BackgroundTaskLifetimeTest, EndsWhenTheSessionIsCancelled) {
  const std::string id = run_parent_to_its_end(session.child_token());
  ASSERT_FALSE(id.empty());

  // Only the session's token: not the tracker's cancel, not the run's.
  session.cancel();
  const events::SubagentEnd end = next_end();
  EXPECT_EQ(end.task_id, id);
  EXPECT_FALSE(end.success);
  EXPECT_TRUE(end.output.starts_with("Task cancelled by caller")) << end.output;
  // The child's model call was abandoned, not answered.
  EXPECT_TRUE(server.server().wait_for_abandoned(1, std::chrono::seconds(30)));
  auto snapshot = rt.block_on(tracker->get(id));
  ASSERT_TRUE(snapshot);
  EXPECT_EQ(snapshot->status, SubagentStatus::Failed);
  EXPECT_EQ(snapshot->output, end.output);
  EXPECT_EQ(snapshot->success, std::optional<bool>(false));
}

}  // namespace
}  // namespace nyx::tools::task
