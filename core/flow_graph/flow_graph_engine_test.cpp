/*
 * Runs the flow engine with a FlowGraphObserver attached and checks the graph that results.
 * TwoStepWorkflow supplies the decisions and step results, and EngineBinding holds the graph, last
 * error and counters that its engines share. One test follows a single run in detail, the other
 * lets four runs compete for the same graph. Both finally replay the graph's event log and expect
 * an equal graph.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "async/runtime.hpp"
#include "core/flow_graph/flow_graph_observer.hpp"
#include "core/state_graph/replay.hpp"
#include "flow/engine/flow_engine.hpp"
#include "flow/error/flow_error.hpp"
#include "flow/model/project_run.hpp"

namespace nyx::flow_graph {
namespace {

using json::Value;

// Two steps, one after the other, then done; the first step fails once.
class TwoStepWorkflow final : public flow::FlowRuntime {
 public:
  // Decides from the history alone and returns one command per call. The loop stops at the first
  // step not completed, so s2 is scheduled only once s1 is done, and Complete follows when both
  // are.
  async::Awaitable<flow::RuntimeCommand> run_workflow(flow::WorkflowInvocation w) override {
    const auto snap = flow::project_run(w.run_id, w.history);
    for (const char* id : {"s1", "s2"}) {
      const auto it = snap.steps.find(id);
      if (it == snap.steps.end() || it->second.status != flow::StepStatus::completed) {
        flow::RetryPolicy retry;
        // Two attempts are just enough for one failure and one success, and the zero delay keeps
        // the retry from slowing the test.
        retry.max_attempts = 2;
        retry.delay_ms = 0;
        co_return flow::RuntimeCommand{flow::RuntimeCommand::ScheduleStep{{id, "work", Value(id), retry}}};
      }
    }
    co_return flow::RuntimeCommand{flow::RuntimeCommand::Complete{Value{{"ok", true}}}};
  }

  async::Awaitable<Value> run_step(flow::StepInvocation s) override {
    // exchange returns the old value: the first s1 call sees false and throws, later ones see
    // true. For s2 the left side is false, so the flag is untouched.
    if (s.step_id == "s1" && !failed_once_.exchange(true)) throw flow::FlowError::runtime("boom");
    co_return Value(s.step_id + " done");
  }

 private:
  std::atomic<bool> failed_once_{false};
};

struct EngineBinding {
  std::shared_ptr<SharedGraphRuntime> runtime = std::make_shared<SharedGraphRuntime>();
  std::shared_ptr<LastProjectionError> last_error = std::make_shared<LastProjectionError>();
  std::shared_ptr<FlowGraphProjectionStats> stats = std::make_shared<FlowGraphProjectionStats>();

  // Each call makes a new engine with its own workflow, and so its own failure flag, while the
  // observers share this binding's graph and counters.
  flow::FlowEngine engine() const {
    return flow::FlowEngine::builder(std::make_shared<TwoStepWorkflow>())
        .with_observer(std::make_shared<FlowGraphObserver>(runtime, last_error, stats))
        .build();
  }
  // Reads the graph without taking its mutex, so call it only when no projection is running, as
  // the tests do after their runs have ended.
  const state_graph::StateGraph& graph() const { return runtime->runtime.graph(); }
  const Value& data(const std::string& id) const { return graph().objects.at(id).data; }
};

flow::WorkflowSpec spec() { return flow::WorkflowSpec::host_embedded("wf", "1", "main.js", "run"); }

TEST(FlowGraphEngine, ARunDrivenByTheEngineIsProjectedWithItsSteps) {
  async::Runtime rt;
  EngineBinding b;
  auto engine = b.engine();
  const auto snap = rt.block_on(engine.start_with_id("r1", spec(), Value{{"n", 1}}));
  // Stops the test here on failure, since the checks below presume a finished run.
  ASSERT_EQ(snap.status, flow::WorkflowRunStatus::completed);
  const auto history = rt.block_on(engine.history("r1"));

  EXPECT_EQ(b.last_error->text, std::nullopt);
  EXPECT_EQ(b.stats->projections_applied.load(), history.size());
  EXPECT_EQ(b.data("flow:run:r1")["status"], "completed");
  // Holds when the run's events are numbered from 1 without gaps and the last one updated the run
  // object.
  EXPECT_EQ(b.data("flow:run:r1")["last_sequence"], history.size());
  EXPECT_EQ(b.data("flow:step:r1:s1")["status"], "completed");
  EXPECT_EQ(b.data("flow:step:r1:s1")["attempt"], 2) << "the failed attempt was retried";
  EXPECT_EQ(b.data("flow:step:r1:s2")["output"], "s2 done");
  for (const char* id : {"s1", "s2"}) {
    const auto& contains = b.graph().relations.at(std::string("flow:contains:r1:step:") + id);
    EXPECT_EQ(contains.source, "flow:run:r1");
  }

  // Driving a finished run again records nothing new, and so projects nothing.
  const auto applied = b.stats->projections_applied.load();
  rt.block_on(engine.drive("r1"));
  EXPECT_EQ(b.stats->projections_applied.load(), applied);
  EXPECT_EQ(state_graph::replay_strict(b.runtime->runtime.events()), b.graph());
}

TEST(FlowGraphEngine, FourEnginesProjectIntoOneBindingAndLeaveNothingInFlight) {
  async::Runtime rt(async::Runtime::Options{.worker_threads = 4});
  EngineBinding b;
  std::vector<async::JoinHandle<flow::WorkflowRunSnapshot>> runs;
  for (int n = 1; n <= 4; ++n)
    runs.push_back(rt.spawn(b.engine().start_with_id("r" + std::to_string(n), spec(), Value(n))));
  for (auto& run : runs) {
    // The handle is passed by value, so the coroutine's frame owns it until the join has finished.
    const auto snap = rt.block_on(
        [](async::JoinHandle<flow::WorkflowRunSnapshot> h) -> async::Awaitable<flow::WorkflowRunSnapshot> {
          co_return co_await h.join();
        }(std::move(run)));
    EXPECT_EQ(snap.status, flow::WorkflowRunStatus::completed);
  }
  EXPECT_EQ(b.stats->projections_in_flight.load(), 0u);
  EXPECT_EQ(b.stats->projections_failed.load(), 0u);
  // Equality means that each observed event was applied, with none left over as a duplicate or a
  // failure.
  EXPECT_EQ(b.stats->events_observed.load(), b.stats->projections_applied.load());
  for (int n = 1; n <= 4; ++n) EXPECT_EQ(b.data("flow:run:r" + std::to_string(n))["status"], "completed");
  EXPECT_EQ(state_graph::replay_strict(b.runtime->runtime.events()), b.graph());
}

}  // namespace
}  // namespace nyx::flow_graph
