/*
 * Fires the loop's hooks at a scripted executor and checks both directions: the JSON a hook
 * receives, compared byte for byte with stored files, and what the loop makes of a hook's answer.
 * The fixture wires one ScriptedHooks into a loop and runs the coroutines on a real runtime. Some
 * hooks are awaited and others run detached, so a test must wait for the event count after a
 * detached one before it reads the last event.
 */
#include <fstream>
#include <mutex>
#include <sstream>

#include <gtest/gtest.h>

#include "async/runtime.hpp"
#include "core/agent/agent_loop.hpp"
#include "core/hooks/hook_event.hpp"
#include "core/tools/tool_context.hpp"
#include "testing/eventually.hpp"
#include "testing/source_root.hpp"
#include "testing/temp_dir.hpp"

namespace nyx::agent {
namespace {

// Opened in binary mode so that line endings reach the comparison unchanged. A missing file fails
// the test with its path but does not stop it; the text is then empty.
std::string golden(const std::string& name) {
  const std::string path =
      (testing::source_root() / "core/agent/testdata/hook_payloads" / (name + ".json")).string();
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << path;
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Keeps every event and answers with the outcome the test set.
class ScriptedHooks final : public hooks::HookExecutor {
 public:
  std::string debug_name() const override { return "ScriptedHooks"; }
  // Detached hooks run on the runtime's threads while the test thread reads the events, hence the
  // lock. Nothing is awaited while it is held.
  boost::asio::awaitable<hooks::HookResult> fire(std::shared_ptr<const hooks::HookEvent> event) override {
    std::lock_guard lock(mu_);
    events_.push_back(*event);
    co_return answer;
  }
  // Returns a copy, so the caller can look at it after the lock is released.
  std::vector<hooks::HookEvent> events() const {
    std::lock_guard lock(mu_);
    return events_;
  }
  // Needs at least one recorded event, since it takes the last one.
  std::string last_json() const { return events().back().to_value().dump(); }
  // Tests set it without the lock, so it may change only while no hook is running.
  hooks::HookResult answer;

 private:
  mutable std::mutex mu_;
  std::vector<hooks::HookEvent> events_;
};

struct HookRuntimeTest : ::testing::Test {
  testing::TempDir dir;
  async::Runtime rt{{.worker_threads = 2}};
  std::shared_ptr<ScriptedHooks> hooks = std::make_shared<ScriptedHooks>();
  AgentLoop loop;
  HookRuntimeTest() {
    loop.config.hook_engine = hooks;
    loop.config.goal_tracking = true;
    loop.config.max_parallel_tasks = 3;
    loop.tool_context = std::make_shared<const tools::ToolContext>(tools::ToolContext::create(dir.path()));
  }
  // Counts from the start of the test, not from the last wait. On a timeout the assertion leaves
  // only this helper; the calling test goes on.
  void wait_for_events(std::size_t n) {
    ASSERT_TRUE(testing::eventually([&] { return hooks->events().size() >= n; }));
  }
};

TEST_F(HookRuntimeTest, PayloadsMatchTheirGoldenFilesByteForByte) {
  hooks->answer = {hooks::HookResult::Continue{}};
  // An awaited hook: its event is recorded by the time block_on returns, so no wait is needed. The
  // null arguments check the change to an empty object.
  auto pre =
      rt.block_on(loop.fire_pre_tool_use("s-1", "read", json::Value(nullptr), {"abc => ok", "def => error"}));
  EXPECT_EQ(pre, hooks->answer);
  std::string expected = golden("pre_tool_use");
  // The temporary directory differs from run to run, so the stored file holds the nine-letter word
  // WORKSPACE in its place.
  expected.replace(expected.find("WORKSPACE"), 9, loop.tool_context->workspace.string());
  EXPECT_EQ(hooks->last_json(), expected);

  rt.block_on(loop.fire_post_tool_use("s-1", "bash", {{"path", "a"}}, "boom", false, 12));
  // The second event in all. The three planning events that follow are awaited and bring the count
  // to five, so the detached response hook waits for six and the error hook for seven.
  wait_for_events(2);
  EXPECT_EQ(hooks->last_json(), golden("post_tool_use"));

  auto planned = rt.block_on(loop.fire_pre_planning(std::nullopt, "plan it"));
  EXPECT_EQ(std::get<std::string>(planned), "plan it");
  EXPECT_EQ(hooks->last_json(), golden("pre_planning"));

  planning::ExecutionPlan plan;
  plan.steps = {planning::Task::create("1", "one"), planning::Task::create("2", "two")};
  plan.steps[1].dependencies = {"1"};
  rt.block_on(loop.fire_post_planning("s-1", "plan it", plan, std::nullopt));
  EXPECT_EQ(hooks->last_json(), golden("post_planning"));
  rt.block_on(loop.fire_post_planning("s-1", "plan it", std::nullopt, "no model"));
  EXPECT_EQ(hooks->last_json(), golden("post_planning_failed"));

  llm::TokenUsage usage;
  usage.prompt_tokens = 4294967296;  // saturates instead of wrapping to 0
  // 2 to the power of 40 is also too large for 32 bits, while the total of 7 fits and must pass
  // unchanged.
  usage.completion_tokens = 1ull << 40;
  usage.total_tokens = 7;
  rt.block_on(loop.fire_post_response("s-1", "done", 2, usage, 0));
  wait_for_events(6);
  EXPECT_EQ(hooks->last_json(), golden("post_response"));

  rt.block_on(loop.fire_on_error("s-1", "model down", hooks::ErrorType::LlmFailure,
                                 json::Value{{"turn", 2}, {"attempt", 3}}));
  wait_for_events(7);
  EXPECT_EQ(hooks->last_json(), golden("on_error"));
}

TEST_F(HookRuntimeTest, WithoutAnExecutorNothingIsFiredAndPlanningKeepsItsText) {
  // Only the loop's handle is cleared. The fixture keeps its own, so the check at the end can show
  // that the executor saw nothing.
  loop.config.hook_engine = nullptr;
  EXPECT_EQ(rt.block_on(loop.fire_pre_tool_use("s", "read", json::Value::object(), {})), std::nullopt);
  EXPECT_EQ(std::get<std::string>(rt.block_on(loop.fire_pre_planning("s", "text"))), "text");
  rt.block_on(loop.fire_post_tool_use("s", "read", {}, "", true, 0));
  EXPECT_TRUE(hooks->events().empty());
}

TEST_F(HookRuntimeTest, PrePlanningOutcomesBecomeTextOrErrors) {
  struct Case {
    hooks::HookResult answer;
    std::string expected;
  };
  // Each of these answers stops planning with an error whose text carries the hook's reason or
  // delay. Escalate names its target only when one is given.
  for (const Case& c : std::initializer_list<Case>{
           {{hooks::HookResult::Block{"nope"}}, "Planning blocked by hook: nope"},
           {{hooks::HookResult::Retry{250}}, "Planning hook requested retry after 250ms"},
           {{hooks::HookResult::Escalate{"why", "ops"}}, "Planning hook escalated for ops: why"},
           {{hooks::HookResult::Escalate{"why", std::nullopt}}, "Planning hook escalated: why"},
       }) {
    hooks->answer = c.answer;
    auto r = rt.block_on(loop.fire_pre_planning("s", "task"));
    ASSERT_TRUE(std::holds_alternative<PlanningHookError>(r));
    EXPECT_EQ(std::get<PlanningHookError>(r).message, c.expected);
  }
  // Skip does not stop planning: the request comes back as it was, spaces included.
  hooks->answer = {hooks::HookResult::Skip{}};
  EXPECT_EQ(std::get<std::string>(rt.block_on(loop.fire_pre_planning("s", " task "))), " task ");
  // A prompt in the hook's data does not replace the request; the two are joined under headings,
  // so the planner still sees what the user asked for.
  hooks->answer = {hooks::HookResult::Continue{json::Value{{"prompt", "other"}}}};
  EXPECT_EQ(std::get<std::string>(rt.block_on(loop.fire_pre_planning("s", "task"))),
            "Original user request:\ntask\n\nHook-modified planning task:\nother");
}

}  // namespace
}  // namespace nyx::agent
