/*
 * Checks the observer by feeding it workflow events one at a time and comparing the exact JSON of
 * the agent events that come out. The fixture subscribes a receiver before the observer sends
 * anything, and its helper drains that receiver after each event, so every expectation covers the
 * output of a single step. The observer keeps its task list between calls, so the later
 * expectations in a test depend on the events before them.
 */
#include "core/dynamic_workflow/agent_event_flow_observer.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "async/runtime.hpp"

namespace nyx::dynamic_workflow {
namespace {

using flow::FlowEvent;
using planning::TaskStatus;

// The table covers the order of choice: tasks first, then description, then title, then the ids.
// An empty task array falls back to the title, "Parallel_Task" does not count as the fan-out step
// because of its capitals, and the number 7 as description blocks the title beside it, which gives
// "fetch: s1".
TEST(StepTitleTest, ChoosesTheFanOutTheInputsTextOrTheIds) {
  const json::Value three_tasks{{"tasks", {1, 2, 3}}, {"description", "d"}};
  struct Case {
    const char* id;
    const char* name;
    json::Value input;
    const char* title;
  } cases[] = {
      {"p", "parallel_task", three_tasks, "Fan out 3 parallel subagent task(s)"},
      {"p", "parallel_task", {{"tasks", json::Value::array()}, {"title", "t"}}, "t"},
      {"p", "Parallel_Task", three_tasks, "d"},
      {"s1", "fetch", {{"description", "Fetch the page"}}, "Fetch the page"},
      {"s1", "fetch", {{"title", "Title"}}, "Title"},
      {"s1", "fetch", {{"description", 7}, {"title", "Title"}}, "fetch: s1"},
      {"s1", "fetch", json::Value::object(), "fetch: s1"},
      {"fetch", "fetch", {{"other", 1}}, "fetch"},
      {"s1", "fetch", "not an object", "fetch: s1"},
  };
  for (const auto& c : cases) EXPECT_EQ(step_title(c.id, c.name, c.input), c.title) << c.input.dump();
}

// The receiver and the observer are both built from tx, so tx must be declared above them.
class AgentEventFlowObserverTest : public ::testing::Test {
 protected:
  async::Runtime rt{{.worker_threads = 1}};
  async::broadcast::Sender<events::AgentEvent> tx = async::broadcast::channel<events::AgentEvent>(256);
  async::broadcast::Receiver<events::AgentEvent> rx = tx.subscribe();
  AgentEventFlowObserver observer{"sess", tx};
  std::uint64_t sequence = 0;

  // The events one flow event sends, as their compact JSON.
  std::vector<std::string> observe(FlowEvent event) {
    // The run id, the event id and the time are fixed because the observer reads nothing but the
    // event of the envelope.
    rt.block_on(observer.observe({"r1", ++sequence, "1b4e28ba-2fa1-41d2-883f-0016d3cca427",
                                  time::Timestamp::from_millis(0), std::move(event)}));
    std::vector<std::string> out;
    for (;;) {
      // The observer has finished when this loop begins, so the channel already holds all it sent.
      // The first result that is not an event ends the loop.
      auto got = rx.try_recv();
      const auto* e = std::get_if<events::AgentEvent>(&got);
      if (!e) break;
      out.push_back(e->to_compact_json());
    }
    return out;
  }
  static FlowEvent created(std::string id, std::string name, json::Value input) {
    return FlowEvent::StepCreated{std::move(id), std::move(name), std::move(input), {}};
  }
};

// Builds the expected text by hand, so the order of the fields counts and the arguments must not
// need JSON escaping. The priority is fixed at medium since the observer does not set one.
std::string task(std::string_view id, std::string_view content, std::string_view status,
                 std::string_view tool) {
  return fmt::format(R"({{"id":"{}","content":"{}","status":"{}","priority":"medium","tool":"{}"}})", id,
                     content, status, tool);
}
std::string updated(const std::vector<std::string>& tasks) {
  return fmt::format(R"({{"type":"task_updated","session_id":"sess","tasks":[{}]}})", fmt::join(tasks, ","));
}

TEST_F(AgentEventFlowObserverTest, StepsBecomeATaskListWithPlanAndStepEvents) {
  EXPECT_TRUE(
      observe(FlowEvent::RunCreated{flow::WorkflowSpec::host_embedded("w", "1", "ptc", "run"), {}}).empty());
  // A run that was merely created sends nothing; planning begins when it starts.
  EXPECT_EQ(observe(FlowEvent::RunStarted{}),
            std::vector<std::string>{R"({"type":"planning_start","prompt":"dynamic_workflow"})"});

  const auto a_pending = task("a", "Fetch", "pending", "fetch");
  // One creation sends two events, the list first and then the plan built from the same list.
  const auto created_a = observe(created("a", "fetch", {{"description", "Fetch"}}));
  ASSERT_EQ(created_a.size(), 2u);
  EXPECT_EQ(created_a[0], updated({a_pending}));
  EXPECT_EQ(
      created_a[1],
      fmt::format(R"({{"type":"planning_end","plan":{{"goal":"dynamic workflow","steps":[{}],)"
                  R"("complexity":"Medium","required_tools":[],"estimated_steps":1}},"estimated_steps":1}})",
                  a_pending));

  // Step b is started while a is still pending, which shows that an event touches just the step it
  // names. Its id equals its name, so the title is plain "b".
  observe(created("b", "b", json::Value::object()));
  EXPECT_EQ(observe(FlowEvent::StepStarted{"b", 1}),
            (std::vector<std::string>{
                updated({a_pending, task("b", "b", "in_progress", "b")}),
                R"({"type":"step_start","step_id":"b","description":"b","step_number":2,"total_steps":2})"}));
  // A single event: the list is sent again, without a second step start.
  EXPECT_EQ(observe(FlowEvent::StepRetrying{"b", 1, "e", std::nullopt}).size(), 1u);
  EXPECT_EQ(observe(FlowEvent::StepCompleted{"a", 1}).back(),
            R"({"type":"step_end","step_id":"a","status":"completed","step_number":1,"total_steps":2})");
  // Created again: still one task, reset to the latest.
  observe(created("a", "fetch2", {{"title", "Again"}}));
  // Task a was completed with the title "Fetch". After the second creation it has the new title
  // and tool and is in progress, yet still stands before b, and its failure below is numbered 1 of
  // 2.
  EXPECT_EQ(observe(FlowEvent::StepStarted{"a", 2}).front(),
            updated({task("a", "Again", "in_progress", "fetch2"), task("b", "b", "in_progress", "b")}));
  EXPECT_EQ(observe(FlowEvent::StepFailed{"a", 2, "bad"}).back(),
            R"({"type":"step_end","step_id":"a","status":"failed","step_number":1,"total_steps":2})");

  // An unknown step changes nothing but still reports, numbered last.
  EXPECT_EQ(observe(FlowEvent::StepStarted{"zz", 1}).back(),
            R"({"type":"step_start","step_id":"zz","description":"zz","step_number":2,"total_steps":2})");

  // Only open tasks fail with the run; completion sends nothing.
  observe(created("c", "c", json::Value::object()));
  // Gives the failing run a finished task to leave alone.
  observe(FlowEvent::StepCompleted{"c", 1});
  // Here a has failed already, b is in progress and c is complete. Only b changes, and the one
  // update is the sole event, with no step end for b.
  EXPECT_EQ(
      observe(FlowEvent::RunFailed{"boom"}),
      std::vector<std::string>{updated({task("a", "Again", "failed", "fetch2"), task("b", "b", "failed", "b"),
                                        task("c", "c", "completed", "c")})});
  EXPECT_TRUE(observe(FlowEvent::RunCompleted{1}).empty());
}

TEST_F(AgentEventFlowObserverTest, CancellationSettlesOpenTasksAndAnEmptyListNumbersOne) {
  // Step x was not created, so the list is empty and the event reads 1 of 1 rather than 0 of 0.
  // The step is not added either: the cancellation below lists a alone.
  EXPECT_EQ(observe(FlowEvent::StepCompleted{"x", 1}).back(),
            R"({"type":"step_end","step_id":"x","status":"completed","step_number":1,"total_steps":1})");
  observe(created("a", "a", json::Value::object()));
  EXPECT_EQ(observe(FlowEvent::RunCancelled{"stop"}),
            std::vector<std::string>{updated({task("a", "a", "cancelled", "a")})});
  // With nobody listening the observer goes on.
  auto lone = async::broadcast::channel<events::AgentEvent>(4);
  // This channel has a sender and no receiver. There is nothing to compare: the test passes if
  // observing a creation, which sends two events, returns without throwing.
  AgentEventFlowObserver unheard("", lone);
  rt.block_on(unheard.observe({"r1", 1, "1b4e28ba-2fa1-41d2-883f-0016d3cca427",
                               time::Timestamp::from_millis(0), created("a", "a", json::Value::object())}));
}

}  // namespace
}  // namespace nyx::dynamic_workflow
