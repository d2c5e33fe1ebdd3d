/*
 * Tests the item pipeline and the wait for a host's answer. Scripted stages record what they were
 * given and choose, through the prompt they return, whether to go on, stop or throw, so a test can
 * trace each item's path through stages and executor. Further tests play the host: one answers
 * over one-shot channels on a single worker, one lets a manual clock run out, and one feeds the
 * answer reader a table of inputs.
 */
#include "core/orchestration/pipeline.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <stdexcept>

#include "async/runtime.hpp"
#include "core/orchestration/host_stage_answer.hpp"
#include "core/orchestration/scripted_executor_test_support.hpp"

namespace nyx::orchestration {
namespace {

using testing::ScriptedExecutor;

// A stage that asks for "{name}-{item}" with the prompt `prompt(item)`,
// recording the previous outcome's output it was given.
struct RecordingStage {
  std::string name;
  // The returned text steers the stage: empty ends the item, "stage-panic" throws from the stage,
  // and other texts become the step's prompt, where the scripted executor may act on them.
  std::function<std::string(const std::string& item)> prompt;
  // Shared pointers, so the copy captured by as_stage() and the object held by the test see the
  // same log.
  std::shared_ptr<std::mutex> mu = std::make_shared<std::mutex>();
  std::shared_ptr<std::vector<std::string>> seen = std::make_shared<std::vector<std::string>>();

  std::shared_ptr<const PipelineStage> as_stage() const {
    auto self = *this;
    // The lambda is a coroutine, and its captures stay in the closure and are not copied into the
    // coroutine's frame. The stage object must therefore outlive the tasks it returns, which the
    // shared stage list provides.
    return std::make_shared<const PipelineStage>(
        [self](std::optional<StepOutcome> previous,
               json::Value item) -> async::Awaitable<std::optional<AgentStepSpec>> {
          const std::string key = item.get<std::string>();
          {
            std::lock_guard lock(*self.mu);
            // For item ok this gives "ok<-none" in the first stage and "ok<-done: analyse ok" in
            // the second.
            self.seen->push_back(key + "<-" + (previous ? previous->output : "none"));
          }
          const std::string p = self.prompt(key);
          if (p == "stage-panic") throw std::runtime_error("stage broke");
          if (p.empty()) co_return std::nullopt;
          co_return testing::step(self.name + "-" + key, p);
        });
  }
  std::vector<std::string> calls() const {
    std::lock_guard lock(*mu);
    auto out = *seen;
    // Items run in parallel, so the order of the log can vary; sorting makes it comparable.
    std::sort(out.begin(), out.end());
    return out;
  }
};

PipelineStages stages_of(std::vector<std::shared_ptr<const PipelineStage>> list) {
  return std::make_shared<const std::vector<std::shared_ptr<const PipelineStage>>>(std::move(list));
}

std::vector<json::Value> items(std::initializer_list<const char*> keys) {
  std::vector<json::Value> out;
  for (const char* k : keys) out.emplace_back(k);
  return out;
}

// An empty item list gives an empty result, whereas items without stages give one empty entry each
// and run no step.
TEST(PipelineTest, NoItemsAsksForTheHintOnceAndNoStagesRunsNothing) {
  async::Runtime rt({.worker_threads = 2});
  auto executor = std::make_shared<ScriptedExecutor>(2);
  EXPECT_TRUE(rt.block_on(execute_pipeline(executor, {}, stages_of({}), std::nullopt)).empty());
  EXPECT_EQ(executor->hint_calls(), 1);
  const auto entries =
      rt.block_on(execute_pipeline(executor, items({"x", "y"}), stages_of({}), std::nullopt));
  EXPECT_EQ(entries, (std::vector<std::optional<StepOutcome>>{std::nullopt, std::nullopt}));
  EXPECT_TRUE(executor->steps().empty());
}

TEST(PipelineTest, StagesChainPerItemAndStopAtAFailureOrANothing) {
  async::Runtime rt({.worker_threads = 2});
  auto executor = std::make_shared<ScriptedExecutor>(3);
  // The three items take three paths: ok passes both stages, bad runs a step that fails, and done
  // gets an empty prompt and so never has a step.
  RecordingStage first{"first", [](const std::string& k) {
                         if (k == "bad") return std::string("fail " + k);
                         if (k == "done") return std::string();
                         return "analyse " + k;
                       }};
  RecordingStage second{"second", [](const std::string& k) { return "fix " + k; }};
  const auto entries =
      rt.block_on(execute_pipeline(executor, items({"ok", "bad", "done"}),
                                   stages_of({first.as_stage(), second.as_stage()}), std::nullopt));
  ASSERT_EQ(entries.size(), 3u);
  ASSERT_TRUE(entries[0]);
  EXPECT_EQ(entries[0]->task_id, "second-ok");
  EXPECT_EQ(entries[0]->output, "done: fix ok");
  ASSERT_TRUE(entries[1]);  // the failed first step is the entry; stage two never asked
  EXPECT_EQ(entries[1]->task_id, "first-bad");
  EXPECT_FALSE(entries[1]->success);
  EXPECT_FALSE(entries[2]);
  // The second stage saw ok alone: a failed step ends the chain for bad, and done stopped in the
  // first stage.
  EXPECT_EQ(second.calls(), (std::vector<std::string>{"ok<-done: analyse ok"}));
  EXPECT_EQ(first.calls(), (std::vector<std::string>{"bad<-none", "done<-none", "ok<-none"}));
}

TEST(PipelineTest, AThrowingStageOrStepEndsOnlyItsItem) {
  async::Runtime rt({.worker_threads = 2});
  auto executor = std::make_shared<ScriptedExecutor>(2);
  // Item b gets the prompt on which the executor throws. Item a passes this stage and breaks in
  // the next one, so both places where a branch can throw are covered.
  RecordingStage first{"first",
                       [](const std::string& k) { return k == "b" ? std::string("panic") : "work " + k; }};
  RecordingStage second{
      "second", [](const std::string& k) { return k == "a" ? std::string("stage-panic") : "more " + k; }};
  const auto entries = rt.block_on(execute_pipeline(
      executor, items({"a", "b", "c"}), stages_of({first.as_stage(), second.as_stage()}), std::nullopt));
  ASSERT_EQ(entries.size(), 3u);
  // The successful first outcome is lost with the branch, unlike when a stage decides nothing and
  // the earlier outcome is kept.
  EXPECT_FALSE(entries[0]);  // its second stage threw after a successful first step
  EXPECT_FALSE(entries[1]);  // its first step threw
  ASSERT_TRUE(entries[2]);
  EXPECT_EQ(entries[2]->output, "done: more c");
}

// Stages that wait for a host's answer must not hold runtime workers: with a
// single worker, four items all wait at once and the host answers only once
// it has been asked four times. A stage that blocked its worker would never
// let the second item ask.
TEST(PipelineTest, HostStagesWaitWithoutHoldingTheWorker) {
  async::Runtime rt({.worker_threads = 1});
  // The hint must be at least the number of items: with three in flight, the fourth would never
  // ask and the host would not answer the others.
  auto executor = std::make_shared<ScriptedExecutor>(4);
  struct Host {
    std::mutex mu;
    // Holds the sending ends until the host answers; destroying one tells its receiver that no
    // answer will come.
    std::vector<std::pair<std::string, async::oneshot::Sender<json::Value>>> pending;
    std::size_t most_waiting = 0;
  };
  auto host = std::make_shared<Host>();
  auto stage = std::make_shared<const PipelineStage>(
      [host](std::optional<StepOutcome>, json::Value item) -> async::Awaitable<std::optional<AgentStepSpec>> {
        auto [tx, rx] = async::oneshot::channel<json::Value>();
        {
          // Released at the end of this block, before the wait, so a suspended stage does not keep
          // the others from asking.
          std::lock_guard lock(host->mu);
          host->pending.emplace_back(item.get<std::string>(), std::move(tx));
          host->most_waiting = std::max(host->most_waiting, host->pending.size());
          // The fourth stage to ask plays the host and answers for the others as well as itself.
          // Its own answer may thus be sent before it starts to wait, and the channel keeps it.
          if (host->pending.size() == 4) {
            for (auto& [key, answer] : host->pending) {
              if (key == "d") continue;  // never answered: its sender is dropped
              answer.send(json::Value{{"taskId", "t-" + key}, {"agent", "explore"}, {"prompt", "p " + key}});
            }
            // Destroys the senders, d's unused one among them, which ends d's wait without the
            // timeout having to pass.
            host->pending.clear();
          }
        }
        auto waiting = await_host_stage_answer(std::move(rx), async::Clock::real(), kHostStageTimeout);
        co_return co_await std::move(waiting);
      });
  const auto entries =
      rt.block_on(execute_pipeline(executor, items({"a", "b", "c", "d"}), stages_of({stage}), std::nullopt));
  EXPECT_EQ(host->most_waiting, 4u);
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[2]->output, "done: p c");
  // The wait for d gave no step in the first stage, so its item has no outcome at all.
  EXPECT_FALSE(entries[3]);
}

TEST(HostStageAnswerTest, TimeOutGivesNothing) {
  async::Runtime rt({.worker_threads = 1});
  auto clock = std::make_shared<async::ManualClock>();
  auto [tx, rx] = async::oneshot::channel<json::Value>();
  auto waiting = rt.spawn(await_host_stage_answer(std::move(rx), clock, kHostStageTimeout));
  // Advancing the clock before the wait has registered its deadline would not count towards the
  // timeout, so the test first waits for one sleeper.
  ASSERT_TRUE(clock->wait_for_sleepers(1));
  // At 29999 ms the wait is still pending; the last millisecond below brings it to 30000 and ends
  // it.
  clock->advance(kHostStageTimeout - std::chrono::milliseconds(1));
  EXPECT_EQ(clock->sleepers(), 1u);
  clock->advance(std::chrono::milliseconds(1));
  EXPECT_FALSE(rt.block_on(waiting.join()));
  // The receiver went away with the finished wait, so a late answer is refused and the sender can
  // tell.
  EXPECT_FALSE(tx.send(json::Value{{"taskId", "late"}, {"agent", "a"}, {"prompt", "p"}}));
}

TEST(HostStageAnswerTest, ReadsTheStepFromTheAnswer) {
  struct Case {
    json::Value answer;
    std::optional<AgentStepSpec> step;
  };
  AgentStepSpec full{"t", "explore", "look", "find it", 5, std::nullopt, std::nullopt};
  // What remains when the optional members are missing or unusable: a limit of -1 leaves max_steps
  // unset but does not void the answer.
  AgentStepSpec bare{"t", "explore", "", "find it", std::nullopt, std::nullopt, std::nullopt};
  // The first two cases differ in spelling and in 5 against 5.0 and must give the same step. After
  // the -1 case come a missing prompt, a task id that is a number, and answers that are no object.
  const Case cases[] = {
      {json::Value{{"taskId", "t"},
                   {"agent", "explore"},
                   {"prompt", "find it"},
                   {"description", "look"},
                   {"maxSteps", 5}},
       full},
      {json::Value{{"task_id", "t"},
                   {"agent", "explore"},
                   {"prompt", "find it"},
                   {"description", "look"},
                   {"max_steps", 5.0}},
       full},
      {json::Value{{"task_id", "t"}, {"agent", "explore"}, {"prompt", "find it"}, {"maxSteps", -1}}, bare},
      {json::Value{{"taskId", "t"}, {"agent", "explore"}}, std::nullopt},
      {json::Value{{"taskId", 1}, {"agent", "explore"}, {"prompt", "p"}}, std::nullopt},
      {json::Value(nullptr), std::nullopt},
      {json::Value::array({"t", "explore", "p"}), std::nullopt},
  };
  for (const auto& c : cases) {
    // Puts the answer's JSON into a failure message, since the cases have no names.
    SCOPED_TRACE(c.answer.dump());
    EXPECT_EQ(step_spec_from_host_answer(c.answer), c.step);
  }
}

}  // namespace
}  // namespace nyx::orchestration
