/*
 * Tests the resumable run against a store that keeps a copy of the saved checkpoints and can be
 * told to fail. The fixture holds a runtime, a scripted executor, the store and a log capture, and
 * its helpers run a workflow and read back what was stored and which steps reached the executor.
 * The tests cover a full success, a resume after a failure, a complete checkpoint, failures of the
 * three store operations, and thrown steps with repeated ids.
 */
#include "core/orchestration/execute_steps_parallel_resumable.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "async/runtime.hpp"
#include "base/error.hpp"
#include "base/log.hpp"
#include "core/orchestration/execute_steps_parallel.hpp"
#include "core/orchestration/scripted_executor_test_support.hpp"
#include "core/store/memory_session_store.hpp"
#include "testing/llm/forwarding_session_store.hpp"

namespace nyx::orchestration {
namespace {

using testing::ScriptedExecutor;
using testing::step;
using WC = WorkflowCheckpoint;

// A memory store whose workflow-checkpoint operations fail on demand and whose
// saves are kept for inspection; every other call goes straight through.
class WorkflowStore final : public ::nyx::testing::ForwardingSessionStore {
 public:
  // Atomic because the test thread sets them while the store's methods may run on the runtime's
  // workers.
  std::atomic<bool> fail_load = false, fail_save = false, fail_delete = false;

  std::vector<WC> saves() const {
    std::lock_guard lock(mu_);
    return saves_;
  }

  Task<void> save_workflow_checkpoint(std::string id, WC c) override {
    // Throws before the checkpoint is kept or forwarded, so a refused save leaves no trace in
    // saves() or in the inner store.
    if (fail_save) throw Error("disk full");
    {
      // The inner block releases the mutex before the await below. A std::mutex must be unlocked
      // by the thread that locked it, and a suspended task may resume on another worker.
      std::lock_guard lock(mu_);
      saves_.push_back(c);
    }
    co_await inner_->save_workflow_checkpoint(std::move(id), std::move(c));
  }
  Task<std::optional<WC>> load_workflow_checkpoint(std::string id) override {
    if (fail_load) throw Error("unreadable");
    co_return co_await inner_->load_workflow_checkpoint(std::move(id));
  }
  Task<void> delete_workflow_checkpoint(std::string id) override {
    if (fail_delete) throw Error("read-only");
    co_await inner_->delete_workflow_checkpoint(std::move(id));
  }

  std::string_view backend_name() const override { return "workflow-test"; }

 private:
  mutable std::mutex mu_;
  std::vector<WC> saves_;
};

class ResumableStepsTest : public ::testing::Test {
 protected:
  std::vector<StepOutcome> run(std::vector<AgentStepSpec> steps, std::string workflow_id = "wf") {
    return rt.block_on(execute_steps_parallel_resumable(executor, std::move(steps), std::move(workflow_id),
                                                        store, std::nullopt));
  }
  // Clears fail_load first, since the read goes through the same failing method; a test that still
  // needs the flag has to set it again.
  std::optional<WC> stored(std::string workflow_id = "wf") {
    store->fail_load = false;
    return rt.block_on(store->load_workflow_checkpoint(std::move(workflow_id)));
  }
  // Task ids in the order the current executor lists them; replacing the executor starts a new
  // list.
  std::vector<std::string> ran() const {
    std::vector<std::string> ids;
    for (const auto& s : executor->steps()) ids.push_back(s.task_id);
    return ids;
  }
  static std::vector<std::string> keys(const WC& c) {
    std::vector<std::string> ids;
    for (const auto& [id, outcome] : c.completed()) ids.push_back(id);
    return ids;
  }

  async::Runtime rt{{.worker_threads = 2}};
  std::shared_ptr<ScriptedExecutor> executor = std::make_shared<ScriptedExecutor>(2);
  std::shared_ptr<WorkflowStore> store = std::make_shared<WorkflowStore>();
  std::shared_ptr<log::CaptureSink> logs = std::make_shared<log::CaptureSink>(log::Level::Warn);
  // Has to stay below logs, which initialises it: members are built in declaration order and
  // destroyed in reverse.
  log::ScopedSink scoped{logs};
};

TEST_F(ResumableStepsTest, AllSucceedSavesAfterEachStepThenDeletes) {
  const std::vector<AgentStepSpec> steps = {step("a", "1"), step("b", "2"), step("c", "3")};
  const auto outcomes = run(steps);
  // The plain parallel run, on an executor of its own, serves as the reference: with no earlier
  // checkpoint, resuming must not change the outcomes.
  const auto plain =
      rt.block_on(execute_steps_parallel(std::make_shared<ScriptedExecutor>(2), steps, std::nullopt));
  EXPECT_EQ(outcomes, plain);
  const auto saves = store->saves();
  // Three successes give three saves of one, two and three steps, whichever order the branches
  // finish in.
  ASSERT_EQ(saves.size(), 3u);
  // Each save is a superset of the last and carries the record's version and key.
  for (std::size_t i = 0; i < saves.size(); ++i) {
    EXPECT_EQ(saves[i].steps.size(), i + 1);
    EXPECT_EQ(saves[i].schema_version, 1u);
    EXPECT_EQ(saves[i].workflow_id, "wf");
    EXPECT_GT(saves[i].checkpoint_ms, 0u);
  }
  EXPECT_FALSE(stored().has_value());
  EXPECT_TRUE(logs->events().empty());
}

TEST_F(ResumableStepsTest, SecondRunRunsOnlyTheFailedStep) {
  // The middle step fails, so the checkpoint holds a and c and survives the run.
  auto first = run({step("a", "1"), step("b", "fail"), step("c", "3")});
  EXPECT_FALSE(first[1].success);
  ASSERT_TRUE(stored().has_value());
  EXPECT_EQ(keys(*stored()), (std::vector<std::string>{"a", "c"}));

  // A new executor makes ran() show the second run alone. The changed prompts of a and c would
  // appear in their outputs if either ran again.
  executor = std::make_shared<ScriptedExecutor>(2);
  const auto second = run({step("a", "new"), step("b", "2"), step("c", "new")});
  EXPECT_EQ(ran(), (std::vector<std::string>{"b"}));
  ASSERT_EQ(second.size(), 3u);
  EXPECT_EQ(second[0], first[0]);  // as recorded, not "done: new"
  EXPECT_EQ(second[1].output, "done: 2");
  EXPECT_EQ(second[2], first[2]);
  EXPECT_FALSE(stored().has_value());
}

TEST_F(ResumableStepsTest, CheckpointNamingEveryStepRunsNothing) {
  WC c;
  c.workflow_id = "";  // the empty workflow id is a key like any other
  // The failed() factory is used as a quick way to fill an outcome; flipping success turns it into
  // one that a checkpoint would hold.
  StepOutcome a = StepOutcome::failed("a", "explore", "recorded a");
  a.success = true;
  StepOutcome b = a;
  b.task_id = "b";
  // Stored as b, a while the steps ask for a, b, so the comparison below shows that results follow
  // step order and not checkpoint order.
  c.steps = {{"b", b}, {"a", a}};
  rt.block_on(store->save_workflow_checkpoint("", c));

  const auto outcomes = run({step("a", "1"), step("b", "2")}, "");
  EXPECT_TRUE(ran().empty());
  EXPECT_EQ(outcomes, (std::vector<StepOutcome>{a, b}));
  // Nothing ran, yet the checkpoint goes, because the recorded outcomes alone make the workflow a
  // full success.
  EXPECT_FALSE(stored("").has_value());
}

TEST_F(ResumableStepsTest, StoreFailuresAreLoggedAndTheRunGoesOn) {
  struct Case {
    const char* name;
    // A pointer to member, so one loop body can switch on a different failure in each case.
    std::atomic<bool> WorkflowStore::*flag;
    const char* message;
    const char* error;
  };
  const Case cases[] = {
      {"load", &WorkflowStore::fail_load,
       "workflow checkpoint unreadable; re-running the workflow from scratch", "unreadable"},
      {"save", &WorkflowStore::fail_save, "workflow checkpoint save failed; run continues", "disk full"},
      {"delete", &WorkflowStore::fail_delete,
       "workflow checkpoint delete failed; the next run will skip every step", "read-only"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh store starts with its three flags off and no checkpoint left by the previous case.
    store = std::make_shared<WorkflowStore>();
    // One step at a time, so the order in which a and b run is fixed for the check on ran() below.
    executor = std::make_shared<ScriptedExecutor>(1);
    logs->clear();
    // A recorded "a" that a failing load must not skip.
    WC recorded;
    recorded.workflow_id = "wf";
    recorded.steps = {{"a", StepOutcome::failed("a", "explore", "old")}};
    recorded.steps[0].outcome.success = true;
    // Written before the flag is set; in the save case the seeding itself would throw otherwise.
    rt.block_on(store->save_workflow_checkpoint("wf", recorded));
    (*store).*c.flag = true;

    const auto outcomes = run({step("a", "1"), step("b", "2")});
    ASSERT_EQ(outcomes.size(), 2u);
    EXPECT_TRUE(outcomes[0].success && outcomes[1].success);
    const auto events = logs->events();
    // The last event is the one compared. In the save case a is skipped, b runs, its save fails,
    // and the delete that follows succeeds without a log entry.
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().level, log::Level::Warn);
    EXPECT_EQ(events.back().message, c.message);
    EXPECT_EQ(log::field_text(*events.back().field("workflow_id")), "wf");
    EXPECT_EQ(log::field_text(*events.back().field("error")), c.error);
    // With the load failing, the recorded a is not known and both steps run; in the other two
    // cases a is skipped.
    if (c.flag == &WorkflowStore::fail_load) EXPECT_EQ(ran(), (std::vector<std::string>{"a", "b"}));
    if (c.flag == &WorkflowStore::fail_delete) EXPECT_TRUE(stored().has_value());
  }
}

TEST_F(ResumableStepsTest, PanicsAndRepeatedIdsAreNotRecorded) {
  const auto outcomes = run({step("p", "panic", "review"), step("d", "1"), step("d", "2")});
  ASSERT_EQ(outcomes.size(), 3u);
  EXPECT_EQ(outcomes[0], StepOutcome::failed("p", "review", "parallel branch panicked: boom in p"));
  // Both "d" steps run; the later one's outcome stands for the first.
  EXPECT_EQ(outcomes[1].output, "done: 2");
  EXPECT_EQ(outcomes[2], StepOutcome::failed("d", "explore", "step produced no outcome"));
  ASSERT_TRUE(stored().has_value());
  // The thrown step never reached the save, and the two d successes share one key. The failures in
  // the list keep the checkpoint from being deleted.
  EXPECT_EQ(keys(*stored()), (std::vector<std::string>{"d"}));
}

}  // namespace
}  // namespace nyx::orchestration
