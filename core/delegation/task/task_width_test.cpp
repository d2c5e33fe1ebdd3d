// The task tool's children, foreground and background, under the width of
// their executor: background tasks queue for it without holding up the call
// that started them, and stay cancellable while they wait.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>

#include <fmt/format.h>

#include "async/runtime.hpp"
#include "async/semaphore.hpp"
#include "async/timeout.hpp"
#include "core/delegation/task/parallel_task_test_support.hpp"
#include "core/delegation/task/task_tool.hpp"
#include "core/subagent/agent_registry.hpp"
#include "core/subagent_task_tracker/in_memory_subagent_task_tracker.hpp"
#include "core/tools/tool_context.hpp"
#include "testing/eventually.hpp"
#include "testing/temp_dir.hpp"

namespace nyx::tools::task {
namespace {

using subagent_task_tracker::SubagentStatus;
using test::RoutedLlmClient;
using B = RoutedLlmClient::Behaviour;

// The gate starts without permits, so a child routed to be held stays inside its model call until
// a test adds one. That gives the tests control over who occupies the width and for how long. The
// tracker and the client are shared with the executor, so what the children did can be read from
// outside.
struct TaskWidthTest : ::testing::Test {
  async::Runtime rt{{.worker_threads = 4}};
  nyx::testing::TempDir dir;
  std::shared_ptr<RoutedLlmClient> llm = std::make_shared<RoutedLlmClient>();
  std::shared_ptr<async::Semaphore> gate = std::make_shared<async::Semaphore>(0);
  std::shared_ptr<subagent_task_tracker::InMemorySubagentTaskTracker> tracker =
      std::make_shared<subagent_task_tracker::InMemorySubagentTaskTracker>();
  async::CancellationToken cancel;

  TaskWidthTest() { llm->set_gate(gate); }

  // Every use builds a new executor with a width of its own. Children that should compete for the
  // same places must therefore go through one tool object, as the tests do by keeping it in a
  // local variable.
  TaskTool tool(std::size_t width) {
    return TaskTool(std::make_shared<const TaskExecutor>(
        TaskExecutor::with_mcp_managers(std::make_shared<subagent::AgentRegistry>(), llm, dir.path().string(),
                                        {})
            .with_task_tracker(tracker)
            .with_parallel_width(ParallelWidth::of(width))));
  }
  static json::Value args(const std::string& prompt, bool background) {
    return {{"agent", "explore"}, {"description", "d"}, {"prompt", prompt}, {"background", background}};
  }
  // Bounds a call to 30 seconds so that a blocked one fails the test instead of hanging it. The
  // result is empty when time runs out, while an exception from the call passes through.
  static async::Awaitable<async::Timed<ToolOutput>> within_limit(async::Awaitable<ToolOutput> work) {
    return async::with_timeout(std::chrono::seconds(30), std::move(work));
  }
  // Uses the fixture's token, which no test cancels. After a timeout the failure is recorded and
  // an error output returned, so that the empty result is not dereferenced.
  ToolOutput call(const TaskTool& t, json::Value arguments) {
    auto bounded = within_limit(
        t.execute(std::move(arguments), ToolContext::create(dir.path()).with_cancellation(cancel)));
    auto out = rt.block_on(std::move(bounded));
    EXPECT_TRUE(out) << "the call did not return within 30 s";
    return out ? std::move(*out) : ToolOutput::error("timed out");
  }
  // Gives an empty string when the content is not the start message, so callers test for empty
  // rather than parse a wrong id.
  static std::string id_of(const ToolOutput& started) {
    const std::string prefix = "Task started in background. Task ID: ";
    return started.content.starts_with(prefix) ? started.content.substr(prefix.size()) : std::string();
  }
  // Counts from one snapshot of the tracker's list; tests that wait for a child to finish poll it.
  std::size_t count(SubagentStatus status) {
    const auto all = rt.block_on(tracker->list());
    return static_cast<std::size_t>(
        std::count_if(all.begin(), all.end(), [&](const auto& t) { return t.status == status; }));
  }
};

TEST_F(TaskWidthTest, BackgroundAndForegroundChildrenShareTheWidth) {
  llm->route("worker", {B::Answer, "worked", true});
  const TaskTool t = tool(2);
  // Twelve background calls all answer at once, the width full or not.
  for (int i = 0; i < 12; ++i) {
    // With a width of 2, ten of the twelve tasks have no place yet, and none of the held ones can
    // finish, so these calls return only if starting a task does not wait for a place.
    const ToolOutput started = call(t, args(fmt::format("worker bg{}", i), true));
    EXPECT_TRUE(started.success);
    EXPECT_FALSE(id_of(started).empty()) << started.content;
  }
  // The foreground call has to be spawned: it waits for its own child, and this thread is needed
  // to release the gate.
  auto foreground = rt.spawn(within_limit(
      t.execute(args("worker fg", false), ToolContext::create(dir.path()).with_cancellation(cancel))));
  // Let one held child go at a time: each release lets exactly one more in.
  for (std::size_t released = 0; released < 13; ++released) {
    // With nothing released, two children have arrived; after one release a third may come, and so
    // on up to 13. The lower bound is polled because arrival takes time, and the upper bound is
    // checked before the next permit is given. The minimum matters at the end: after 12 releases
    // the sum is 14, but there are just 13 children.
    ASSERT_TRUE(
        nyx::testing::eventually([&] { return llm->arrivals() >= std::min<std::size_t>(released + 2, 13); }));
    EXPECT_LE(llm->arrivals(), released + 2);
    gate->add_permits(1);
  }
  const auto fg = rt.block_on(foreground.join());
  ASSERT_TRUE(fg) << "the foreground call did not return within 30 s";
  EXPECT_TRUE(fg->success) << fg->content;
  // Twelve background children and the foreground one make 13, so the foreground child is tracked
  // too. This is polled because a task is marked completed some time after its model call is let
  // go.
  EXPECT_TRUE(nyx::testing::eventually([&] { return count(SubagentStatus::Completed) == 13; }));
  EXPECT_EQ(llm->arrivals(), 13u);
  // Exactly 2 says both that the limit held and that the width was really used.
  EXPECT_EQ(llm->max_active(), 2u);
}

TEST_F(TaskWidthTest, AQueuedBackgroundTaskIsCancelledThroughTheTrackerAndNeverStarts) {
  llm->route("holder", {B::Answer, "held", true});
  const TaskTool t = tool(1);
  const std::string holder = id_of(call(t, args("holder", true)));
  // The holder must have reached the model before the next task is started, or the other one could
  // take the single place.
  ASSERT_TRUE(nyx::testing::eventually([&] { return llm->arrivals() == 1; }));
  const std::string queued = id_of(call(t, args("queued", true)));
  ASSERT_FALSE(queued.empty());
  // The call returns the id before the task is sure to be visible in the tracker, so both the
  // lookup and the cancel are retried.
  ASSERT_TRUE(nyx::testing::eventually([&] { return rt.block_on(tracker->get(queued)).has_value(); }));
  ASSERT_TRUE(nyx::testing::eventually([&] { return rt.block_on(tracker->cancel(queued)); }));
  // Waits for the output and not just the status, since both are compared below.
  ASSERT_TRUE(nyx::testing::eventually([&] {
    auto snapshot = rt.block_on(tracker->get(queued));
    return snapshot && snapshot->output.has_value();
  }));
  const auto ended = rt.block_on(tracker->get(queued));
  EXPECT_EQ(ended->status, SubagentStatus::Cancelled);
  EXPECT_EQ(ended->output,
            "Task failed before child execution started: " + std::string(kCancelledWhileQueued));

  // Freeing the place gives a cancelled task its chance to start by mistake. The arrivals must
  // stay at 1 after the holder is done.
  gate->add_permits(1);
  ASSERT_TRUE(nyx::testing::eventually([&] { return count(SubagentStatus::Completed) == 1; }));
  EXPECT_EQ(rt.block_on(tracker->get(holder))->status, SubagentStatus::Completed);
  EXPECT_EQ(llm->arrivals(), 1u);
  EXPECT_EQ(llm->calls_for("queued"), 0u);
}

TEST_F(TaskWidthTest, AForegroundTaskCancelledWhileQueuedFailsBeforeItsStart) {
  llm->route("holder", {B::Answer, "held", true});
  const TaskTool t = tool(1);
  call(t, args("holder", true));
  ASSERT_TRUE(nyx::testing::eventually([&] { return llm->arrivals() == 1; }));
  // A token of its own, so that cancelling the waiting call leaves the holder running.
  async::CancellationToken run;
  auto waiting = rt.spawn(
      within_limit(t.execute(args("queued", false), ToolContext::create(dir.path()).with_cancellation(run))));
  // Nothing waits for the spawned call to reach the queue, so the cancel may come before or during
  // its wait. Both must end in the same error.
  run.cancel();
  // A wait blind to the token would hold the call until the holder ends.
  std::string error = "no end within 30 s";
  try {
    // Three outcomes stay distinct: a timeout leaves the initial text, a normal return gives
    // "returned", and a thrown error gives its own message.
    if (rt.block_on(waiting.join())) error = "returned";
  } catch (const std::exception& e) {
    error = e.what();
  }
  EXPECT_EQ(error, "Operation cancelled by parent session");
  // Released after the error was compared, so the call cannot have ended because the holder gave
  // up its place.
  gate->add_permits(1);
  ASSERT_TRUE(nyx::testing::eventually([&] { return count(SubagentStatus::Completed) == 1; }));
  EXPECT_EQ(rt.block_on(tracker->list()).size(), 1u);  // the cancelled one was never announced
  EXPECT_EQ(llm->calls_for("queued"), 0u);
}

}  // namespace
}  // namespace nyx::tools::task
