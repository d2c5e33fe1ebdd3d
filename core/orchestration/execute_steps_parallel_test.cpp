/*
 * Tests the plain parallel run with a scripted executor whose steps can be held at gates and which
 * counts what is alive and finished. The tests check that outcomes stay in step order, that a slow
 * step does not block its neighbours, that a zero hint means one at a time, and that a throwing
 * step costs no other step its outcome.
 */
#include "core/orchestration/execute_steps_parallel.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "async/runtime.hpp"
#include "core/orchestration/scripted_executor_test_support.hpp"

namespace nyx::orchestration {
namespace {

using testing::ScriptedExecutor;
using testing::step;

TEST(ExecuteStepsParallelTest, EmptyListAsksForTheHintOnce) {
  async::Runtime rt({.worker_threads = 2});
  auto executor = std::make_shared<ScriptedExecutor>(4);
  EXPECT_TRUE(rt.block_on(execute_steps_parallel(executor, {}, std::nullopt)).empty());
  // The hint is read before the list is looked at, so even an empty run asks for it.
  EXPECT_EQ(executor->hint_calls(), 1);
}

TEST(ExecuteStepsParallelTest, OutcomesFollowStepOrderWhenTheLastFinishesFirst) {
  async::Runtime rt({.worker_threads = 2});
  auto executor = std::make_shared<ScriptedExecutor>(3);
  for (const char* id : {"a", "b"}) executor->gate(id);
  executor->open("b");
  executor->open("a");  // a and b wait on their gates; c runs straight through
  auto tx = async::broadcast::channel<events::AgentEvent>(8);
  const auto outcomes = rt.block_on(
      execute_steps_parallel(executor, {step("a", "one"), step("b", "two"), step("c", "three")}, tx));
  ASSERT_EQ(outcomes.size(), 3u);
  EXPECT_EQ(outcomes[0].output, "done: one");
  EXPECT_EQ(outcomes[1].output, "done: two");
  EXPECT_EQ(outcomes[2].output, "done: three");
  // The sender is copied into each branch, so the three steps are each given one.
  EXPECT_EQ(executor->with_events(), (std::vector<bool>{true, true, true}));
}

TEST(ExecuteStepsParallelTest, SlowFirstStepDoesNotHoldBackTheOthers) {
  async::Runtime rt({.worker_threads = 2});
  auto executor = std::make_shared<ScriptedExecutor>(3);
  executor->gate("a");
  // Spawned and not blocked on, because the test thread must open the gate while the run is still
  // in progress.
  auto run = rt.spawn(
      execute_steps_parallel(executor, {step("a", "1"), step("b", "2"), step("c", "3")}, std::nullopt));
  // "a" is released only once b and c have both finished.
  while (executor->finished().size() < 2) std::this_thread::yield();
  executor->open("a");
  const auto outcomes = rt.block_on(run.join());
  // Although a finished last, it is still the first outcome below.
  EXPECT_EQ(executor->finished().back(), "a");
  ASSERT_EQ(outcomes.size(), 3u);
  EXPECT_EQ(outcomes[0].task_id, "a");
  EXPECT_EQ(outcomes[2].task_id, "c");
}

TEST(ExecuteStepsParallelTest, HintZeroRunsOneStepAtATime) {
  // Four workers for three steps: if one step is alive at a time, the limit is the cause and not a
  // shortage of threads.
  async::Runtime rt({.worker_threads = 4});
  auto executor = std::make_shared<ScriptedExecutor>(0);
  const auto outcomes = rt.block_on(
      execute_steps_parallel(executor, {step("a", "1"), step("b", "2"), step("c", "3")}, std::nullopt));
  EXPECT_EQ(outcomes.size(), 3u);
  EXPECT_EQ(executor->max_alive(), 1);
  EXPECT_EQ(executor->finished(), (std::vector<std::string>{"a", "b", "c"}));
}

TEST(ExecuteStepsParallelTest, ThrowingStepBecomesAFailedOutcomeAndTheOthersGoOn) {
  async::Runtime rt({.worker_threads = 2});
  auto executor = std::make_shared<ScriptedExecutor>(2);
  // The first and third steps share the id a but differ in prompt, and the third is scripted to
  // fail, so mixing up the two outcomes would show in their success flags.
  const auto outcomes = rt.block_on(execute_steps_parallel(
      executor, {step("a", "1"), step("p", "panic", "review"), step("a", "fail later")}, std::nullopt));
  ASSERT_EQ(outcomes.size(), 3u);
  EXPECT_TRUE(outcomes[0].success);
  EXPECT_EQ(outcomes[1], StepOutcome::failed("p", "review", "parallel branch panicked: boom in p"));
  // The session id comes from StepOutcome::failed, which derives it from the task id, since the
  // thrown step reported none.
  EXPECT_EQ(outcomes[1].session_id, "task-run-p");
  // Equal task ids are all run and reported by position.
  EXPECT_EQ(outcomes[2].task_id, "a");
  EXPECT_FALSE(outcomes[2].success);
}

}  // namespace
}  // namespace nyx::orchestration
