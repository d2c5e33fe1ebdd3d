// One drive of a run of sequential steps on the in-memory store: the engine
// reads and projects the whole log and replays the workflow before each step,
// and records three events per step. The floor is the store's raw
// compare-and-append of the same events, with no reading, projecting or
// replaying. Sizes 20 and 80 steps show how a step's cost grows with the log.
//
// Prints "BENCH flow_engine_<steps> <ours> <floor> us <ratio>", microseconds
// per step (best of 5 runs), the ratio ours / floor.

#include <cstdio>
#include <memory>
#include <string>

#include "async/runtime.hpp"
#include "bench/best_time.hpp"
#include "flow/engine/flow_engine.hpp"
#include "flow/store/memory/in_memory_event_store.hpp"

using namespace nyx;
using flow::FlowEvent;

namespace {

flow::WorkflowSpec bench_spec() { return flow::WorkflowSpec::host_embedded("bench", "1", "main.js", "run"); }

// The cheapest honest workflow: counts the completed steps in the history it
// is handed and asks for the next one.
class StepsRuntime final : public flow::FlowRuntime {
 public:
  explicit StepsRuntime(int steps) : steps_(steps) {}

  async::Awaitable<flow::RuntimeCommand> run_workflow(flow::WorkflowInvocation w) override {
    int done = 0;
    for (const auto& e : w.history) done += e.event.get_if<FlowEvent::StepCompleted>() != nullptr;
    if (done == steps_) co_return flow::RuntimeCommand{flow::RuntimeCommand::Complete{json::Value(done)}};
    co_return flow::RuntimeCommand{flow::RuntimeCommand::ScheduleStep{
        {"step-" + std::to_string(done), "work", json::Value{{"n", done}}, flow::RetryPolicy{}}}};
  }
  async::Awaitable<json::Value> run_step(flow::StepInvocation s) override {
    co_return json::Value{{"ok", true}};
  }

 private:
  int steps_;
};

async::Awaitable<void> raw_appends(std::shared_ptr<flow::FlowEventStore> store, int steps) {
  std::uint64_t last = 0;
  auto put = [&](FlowEvent e) -> async::Awaitable<void> {
    last = (co_await store->append_if_sequence("bench", last, std::move(e))).sequence;
  };
  co_await put(FlowEvent::RunCreated{bench_spec(), json::Value()});
  co_await put(FlowEvent::RunStarted{});
  for (int i = 0; i < steps; ++i) {
    const std::string id = "step-" + std::to_string(i);
    co_await put(FlowEvent::StepCreated{id, "work", json::Value{{"n", i}}, {}});
    co_await put(FlowEvent::StepStarted{id, 1});
    co_await put(FlowEvent::StepCompleted{id, json::Value{{"ok", true}}});
  }
  co_await put(FlowEvent::RunCompleted{json::Value(steps)});
}

}  // namespace

int main() {
  async::Runtime rt(async::Runtime::Options{.worker_threads = 2, .blocking_threads = 1});
  for (const int steps : {20, 80}) {
    const double ours_ms = bench::best_ms(5, [&] {
      flow::FlowEngine engine(std::make_shared<flow::InMemoryEventStore>(),
                              std::make_shared<StepsRuntime>(steps));
      rt.block_on(engine.start_with_id("bench", bench_spec(), json::Value()));
    });
    const double floor_ms = bench::best_ms(
        5, [&] { rt.block_on(raw_appends(std::make_shared<flow::InMemoryEventStore>(), steps)); });
    const double ours = ours_ms * 1e3 / steps;
    const double floor = floor_ms * 1e3 / steps;
    std::printf("BENCH flow_engine_%d %.1f %.1f us %.2f\n", steps, ours, floor, ours / floor);
    std::fflush(stdout);
  }
  return 0;
}
