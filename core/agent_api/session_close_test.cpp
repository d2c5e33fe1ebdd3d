/*
 * Closes sessions made of close parts alone, with no agent or model behind them, and checks what
 * is stopped, restored or left as it was. The fixture fills `parts` with working stores,
 * registries and managers, and each test adds its own state before making the handle. The handle
 * copies `parts` but shares the objects behind the pointers, so the tests look at the effects
 * through their own copy. A part swapped in later would not reach the handle, so the clock and the
 * lane queue have to be set before it is made.
 */
#include "core/agent_api/session_close.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "async/broadcast.hpp"
#include "async/clock.hpp"
#include "async/notify.hpp"
#include "async/runtime.hpp"
#include "async/task.hpp"
#include "base/log.hpp"
#include "core/hitl/confirmation_manager.hpp"
#include "core/hooks/hook_executor.hpp"
#include "core/mcp/manager.hpp"
#include "core/queue/session_lane_queue.hpp"
#include "core/queue/session_queue_test_support.hpp"
#include "core/runs/in_memory_run_store.hpp"
#include "core/skills/skill_registry.hpp"
#include "core/subagent_task_tracker/in_memory_subagent_task_tracker.hpp"
#include "core/tools/tool.hpp"
#include "core/tools/tool_executor.hpp"
#include "testing/eventually.hpp"
#include "testing/source_root.hpp"
#include "testing/temp_dir.hpp"

namespace nyx::agent_api {
namespace {

// A host's hook executor that keeps the cancellations it is told of.
class CancellationLog final : public hooks::HookExecutor {
 public:
  std::string debug_name() const override { return "CancellationLog"; }
  boost::asio::awaitable<hooks::HookResult> fire(std::shared_ptr<const hooks::HookEvent>) override {
    co_return hooks::HookResult{};
  }
  // Joins the three arguments with bars, so that one comparison checks the run, the session and
  // the reason. The lock guards against calls from runtime threads and is not held across a
  // suspension.
  boost::asio::awaitable<void> record_run_cancelled(std::string run_id, std::string session_id,
                                                    std::string reason) override {
    std::lock_guard lock(mu);
    told.push_back(run_id + "|" + session_id + "|" + reason);
    co_return;
  }
  std::mutex mu;
  std::vector<std::string> told;
};

// A tool that does nothing of its own. Two of them with the same name are still different objects,
// which lets a test tell by pointer which one is registered.
class LiveTool final : public tools::Tool {
 public:
  explicit LiveTool(std::string name) : name_(std::move(name)) {}
  std::string name() const override { return name_; }
  std::string description() const override { return "test tool"; }
  json::Value parameters() const override { return {{"type", "object"}}; }
  boost::asio::awaitable<tools::ToolOutput> execute(json::Value, tools::ToolContext) const override {
    co_return tools::ToolOutput::success_with(name_);
  }

 private:
  std::string name_;
};

// Sets only the name, which is why the tests add these skills with register_unchecked.
skills::SharedSkill live_skill(std::string name) {
  skills::Skill s;
  s.name = std::move(name);
  return std::make_shared<const skills::Skill>(std::move(s));
}

std::size_t count_messages(const log::CaptureSink& sink, std::string_view message) {
  std::size_t n = 0;
  for (const auto& e : sink.events()) n += e.message == message ? 1 : 0;
  return n;
}

class SessionCloseTest : public ::testing::Test {
 protected:
  // The lane queue and the memory stay null here, so close skips both waits unless a test supplies
  // them.
  SessionCloseTest() {
    parts.session_id = "s1";
    parts.run_store = std::make_shared<runs::InMemoryRunStore>(std::nullopt, std::nullopt, std::nullopt);
    parts.task_tracker = std::make_shared<subagent_task_tracker::InMemorySubagentTaskTracker>();
    parts.confirmation_provider = confirmations;
    parts.hook_executor = hooks;
    parts.mcp_manager = std::make_shared<mcp::McpManager>();
    parts.tool_executor = tools::ToolExecutor::create(workspace.path().string());
    parts.skill_registry = std::make_shared<skills::SkillRegistry>();
  }

  async::Runtime rt;
  testing::TempDir workspace;
  std::shared_ptr<CancellationLog> hooks = std::make_shared<CancellationLog>();
  std::shared_ptr<hitl::ConfirmationManager> confirmations = std::make_shared<hitl::ConfirmationManager>(
      permissions::ConfirmationPolicy::enabled_policy(), async::broadcast::channel<events::AgentEvent>(16));
  SessionCloseParts parts;
  std::shared_ptr<log::CaptureSink> sink = std::make_shared<log::CaptureSink>();
  // Declared after `sink`, so it is destroyed first and the redirection ends while the sink still
  // exists. It covers the whole test, including messages logged while the parts are set up.
  log::ScopedSink scoped{sink};
};

TEST_F(SessionCloseTest, StopsEverythingAndRestoresWhatItShadowed) {
  // A run in flight.
  rt.block_on(parts.run_store->create_run_with_id("run-1", "s1", "p"));
  // A token in this slot is what makes close treat the run as in flight; the run id set next only
  // says which run to mark.
  parts.run_cancel_token->token = parts.cancel_token.child_token();
  parts.current_run_id->run_id = "run-1";
  // Delegated tasks: this session's running and finished ones, another's.
  auto& tracker = *parts.task_tracker;
  async::CancellationToken mine, finished, others;
  // Only t-mine is both running and a child of "s1". t-done becomes finished through the end event
  // below, and t-other belongs to "s2", so each of the two fails one of the conditions for being
  // cancelled.
  for (auto [id, parent, token] : {std::tuple{"t-mine", "s1", &mine}, std::tuple{"t-done", "s1", &finished},
                                   std::tuple{"t-other", "s2", &others}}) {
    rt.block_on(tracker.record_event(events::SubagentStart{id, "child", parent, "agent", "d", 1}));
    rt.block_on(tracker.register_canceller(id, *token));
  }
  rt.block_on(tracker.record_event(events::SubagentEnd{.task_id = "t-done", .success = true}));
  // A pending confirmation.
  auto answer = rt.block_on(confirmations->request_confirmation("call-1", "bash", json::Value::object()));
  // A live MCP server with a tool over an earlier one, and a live skill over another.
  auto earlier = std::make_shared<LiveTool>("mcp__fx__echo");
  // Registered before the session's own tool of the same name, so that the later install has
  // something to shadow and close something to bring back.
  parts.tool_executor->register_dynamic_tool(earlier);
  auto old_skill = live_skill("review");
  parts.skill_registry->register_unchecked(old_skill);
  mcp::McpServerConfig fx;
  fx.name = "fx";
  // Starts a real server process over standard input and output, so this test needs node on the
  // machine.
  fx.transport.value = mcp::McpTransportConfig::Stdio{
      "node", {(testing::source_root() / "testing/mcp/fixture_server.mjs").string(), "stdio"}};
  rt.block_on(parts.mcp_manager->register_server(fx));
  rt.block_on(parts.mcp_manager->connect("fx"));

  auto handle = std::make_shared<SessionCloseHandle>(parts);
  {
    std::lock_guard lock(handle->mcp_ownership_mutex());
    handle->mcp_ownership().install("fx", *parts.tool_executor,
                                    {std::make_shared<LiveTool>("mcp__fx__echo")});
  }
  // Goes through the handle as a live change does. The ownership lock is taken inside the mutation
  // lock, and new code that needs both should keep that order.
  handle->mutate_immediate([&] {
    auto live = live_skill("review");
    parts.skill_registry->register_unchecked(live);
    std::lock_guard lock(handle->skill_ownership_mutex());
    // The entry pairs the skill put in with the one it replaced. Close works from this table, so a
    // skill registered without an entry would stay in the registry.
    handle->skill_ownership().skills["review"] = {live, old_skill};
  });

  rt.block_on(handle->close());

  EXPECT_TRUE(handle->is_closed());
  EXPECT_TRUE(parts.cancel_token.is_cancelled());
  EXPECT_EQ(rt.block_on(parts.run_store->snapshot("run-1"))->status, runs::RunStatus::Cancelled);
  EXPECT_EQ(hooks->told, std::vector<std::string>{"run-1|s1|cancelled by host"});
  EXPECT_TRUE(mine.is_cancelled());
  // The finished task's canceller was registered too, so its untouched token shows that close goes
  // by status and not merely by having a canceller.
  EXPECT_FALSE(finished.is_cancelled());
  EXPECT_FALSE(others.is_cancelled());
  // Close has already answered the request, so this does not block. The answer is a refusal rather
  // than a closed channel without a response.
  auto response = rt.block_on(answer.recv());
  ASSERT_TRUE(response);
  EXPECT_FALSE(response->approved);
  EXPECT_TRUE(rt.block_on(parts.mcp_manager->all_configs()).empty());
  // Compares pointers: both tools have the same name, so only identity shows that the earlier one
  // is back. The skill is checked in the same way.
  EXPECT_EQ(parts.tool_executor->registry()->get("mcp__fx__echo"), earlier);
  EXPECT_EQ(parts.skill_registry->get("review"), old_skill);
  EXPECT_EQ(count_messages(*sink, "AgentSession closed"), 1u);

  // Closed for good: mutations are refused and a second close does nothing.
  bool ran = false;
  // The refusal comes before the mutation is called, which `ran` confirms afterwards.
  try {
    handle->mutate_immediate([&] { ran = true; });
    ADD_FAILURE() << "mutation ran after close";
  } catch (const error::CodeError& e) {
    EXPECT_EQ(e.message(), "Session 's1' is closed");
  }
  EXPECT_FALSE(ran);
  rt.block_on(handle->close());
  // Both counts are unchanged, so the second close neither ran the sequence again nor told the
  // hooks twice.
  EXPECT_EQ(count_messages(*sink, "AgentSession closed"), 1u);
  EXPECT_EQ(hooks->told.size(), 1u);
}

TEST_F(SessionCloseTest, NoRunInFlightLeavesTheLastRunAlone) {
  rt.block_on(parts.run_store->create_run_with_id("run-1", "s1", "p"));
  // The token slot stays empty, as it is between runs. Close must then neither change the run's
  // status, which is still Created, nor report a cancellation.
  parts.current_run_id->run_id = "run-1";  // the last run, already finished
  auto handle = std::make_shared<SessionCloseHandle>(parts);
  rt.block_on(handle->close());
  EXPECT_EQ(rt.block_on(parts.run_store->snapshot("run-1"))->status, runs::RunStatus::Created);
  EXPECT_TRUE(hooks->told.empty());
}

TEST_F(SessionCloseTest, ConcurrentClosesRunTheSequenceOnce) {
  auto handle = std::make_shared<SessionCloseHandle>(parts);
  auto both = [](std::shared_ptr<SessionCloseHandle> h) -> async::Awaitable<void> {
    std::vector<async::JoinHandle<void>> closes;
    // Three of the four calls may return while the first is still working, so all are joined; only
    // then is the closing message sure to have been logged, and logged once.
    for (int i = 0; i < 4; ++i) closes.push_back(async::spawn(h->close()));
    for (auto& c : closes) co_await c.join();
  };
  rt.block_on(both(handle));
  EXPECT_TRUE(handle->is_closed());
  EXPECT_EQ(count_messages(*sink, "AgentSession closed"), 1u);
}

TEST_F(SessionCloseTest, AStuckLaneCommandHoldsCloseForTheDrainBoundOnly) {
  // Time moves only when the test advances it, so the five-second bound is checked without waiting
  // for it.
  auto clock = std::make_shared<async::ManualClock>();
  parts.clock = clock;
  queue::test::SessionEvents events;
  auto lanes = rt.block_on(queue::SessionLaneQueue::create("s1", queue::SessionQueueConfig{}, events.tx));
  rt.block_on(lanes->start());
  parts.lane_queue = lanes;
  auto gate = std::make_shared<async::Notify>();
  auto runs = std::make_shared<std::atomic<int>>(0);
  // The command counts itself in `runs` and then waits on the gate, so the drain cannot finish
  // while the gate is shut.
  auto reply = rt.block_on(
      lanes->submit(queue::SessionLane::Execute, queue::test::command({.gate = gate, .runs = runs})));
  // The lane starts the command on its own time: close must find it running.
  ASSERT_TRUE(testing::eventually([&] { return runs->load() == 1; }));

  auto handle = std::make_shared<SessionCloseHandle>(parts);
  // The handle is passed as a parameter because a coroutine keeps its parameters in its own frame.
  // A capture would live in the lambda, which is a temporary gone after this statement.
  auto closing = rt.spawn(
      [](std::shared_ptr<SessionCloseHandle> h) -> async::Awaitable<void> { co_await h->close(); }(handle));
  // The drain's deadline is the only sleep on the session's clock.
  ASSERT_TRUE(clock->wait_for_sleepers(1));
  clock->advance(std::chrono::seconds(4));
  EXPECT_EQ(count_messages(*sink, "Session lane queue did not drain before close timeout"), 0u);
  // Four seconds and one more make exactly the five of kCloseDrainTimeout, so the timeout fires
  // here and close can go on.
  clock->advance(std::chrono::seconds(1));
  rt.block_on(closing.join());

  EXPECT_EQ(runs->load(), 1);  // the command was running all along
  std::size_t warned = 0;
  for (const auto& e : sink->events()) {
    if (e.message != "Session lane queue did not drain before close timeout") continue;
    ++warned;
    // Stops the test if the field is missing, since the next line dereferences it.
    ASSERT_NE(e.field("error"), nullptr);
    EXPECT_EQ(log::field_text(*e.field("error")), "Lane manager drain failed: Command timed out after 5s");
  }
  EXPECT_EQ(warned, 1u);
  EXPECT_EQ(count_messages(*sink, "AgentSession closed"), 1u);
  // Opens the gate and waits for the reply, so the command has ended before the queue and the
  // runtime are torn down.
  gate->notify_one();
  rt.block_on(reply.recv());
}

}  // namespace
}  // namespace nyx::agent_api
