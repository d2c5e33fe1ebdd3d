/*
 * Drives FlowGraphObserver with hand-built envelopes and checks what lands in the graph, the
 * counters, the stored error text and the log. A Binding holds the three shared handles, and each
 * observer it makes works on those same handles, so the state the tests read lives in the Binding.
 * one_step_run lists a whole run in stream order and deliver pushes one envelope through to its
 * end, so a test makes gaps and repeats by choosing which index to deliver. The last two tests
 * spawn tasks instead: one aborts a projection that is waiting for the mutex, the other lets four
 * tasks project at once.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <chrono>
#include <thread>

#include "async/runtime.hpp"
#include "base/log.hpp"
#include "core/flow_graph/flow_graph_observer.hpp"
#include "core/state_graph/event.hpp"
#include "core/state_graph/replay.hpp"

namespace nyx::flow_graph {
namespace {

using flow::FlowEvent;
using flow::FlowEventEnvelope;
using state_graph::GraphRuntime;

// The three shared handles of one graph binding, and observers made from them.
struct Binding {
  std::shared_ptr<SharedGraphRuntime> runtime = std::make_shared<SharedGraphRuntime>();
  std::shared_ptr<LastProjectionError> last_error = std::make_shared<LastProjectionError>();
  std::shared_ptr<FlowGraphProjectionStats> stats = std::make_shared<FlowGraphProjectionStats>();

  // Makes a new observer on each call, so nothing carries over from one delivery to the next
  // except through the shared handles.
  std::shared_ptr<FlowGraphObserver> observer() const {
    return std::make_shared<FlowGraphObserver>(runtime, last_error, stats);
  }
  // Reads without taking the runtime's mutex, as data() and error() also do without a lock, so
  // call these only while no projection is running.
  const state_graph::StateGraph& graph() const { return runtime->runtime.graph(); }
  // at() throws for an id the graph does not hold, so a missing object fails the test instead of
  // comparing as an empty value.
  const json::Value& data(const std::string& id) const { return graph().objects.at(id).data; }
  std::optional<std::string> error() const { return last_error->text; }
  std::uint64_t count(const std::atomic<std::uint64_t>& c) const { return c.load(); }
};

// The event id comes from the sequence alone, padded to twelve digits: sequence 7 ends in
// 000000000007. Different runs therefore share event ids and are told apart by run_id.
FlowEventEnvelope envelope(const std::string& run_id, std::uint64_t sequence, FlowEvent event) {
  return {run_id, sequence, fmt::format("00000000-0000-4000-8000-{:012}", sequence), flow::FlowTime{},
          std::move(event)};
}

// The envelopes the engine records for a run of one step that fails once and
// then completes, sleeps once and takes one hook payload. A test that wants
// an engine run in their place needs only this list.
std::vector<FlowEventEnvelope> one_step_run(const std::string& run_id) {
  using E = FlowEvent;
  const auto spec = flow::WorkflowSpec::host_embedded("wf", "1", "main.js", "run");
  // In UTC this is 2023-11-14T22:13:20.500Z, the text the wait object is compared with below.
  const auto resume = flow::FlowTime::from_millis(1'700'000'000'500);
  // Tests pick events by position and expect fixed sequences: index 2 creates the step, index 6
  // completes it as sequence 7. Inserting an event shifts both the indexes and the expected
  // last_sequence values.
  std::vector<FlowEvent> events = {
      E::RunCreated{spec, json::Value{{"n", 1}}},
      E::RunStarted{},
      E::StepCreated{"s1", "fetch", json::Value{{"url", "u"}}, flow::RetryPolicy{}},
      E::StepStarted{"s1", 1},
      E::StepRetrying{"s1", 1, "boom", std::nullopt},
      E::StepStarted{"s1", 2},
      E::StepCompleted{"s1", "done"},
      E::WaitCreated{"w1", resume},
      E::WaitCompleted{"w1"},
      E::HookCreated{"h1", "secret-token", json::Value{{"m", true}}},
      E::HookReceived{"h1", 42},
      E::HookDisposed{"h1"},
      E::RunCompleted{json::Value{{"ok", true}}},
  };
  std::vector<FlowEventEnvelope> out;
  // Sequences start at 1, so the event at index i carries i + 1.
  for (std::size_t i = 0; i < events.size(); ++i) out.push_back(envelope(run_id, i + 1, events[i]));
  return out;
}

// Blocks until observe has ended, which is what lets the caller read the Binding without a lock
// afterwards.
void deliver(async::Runtime& rt, const Binding& b, const FlowEventEnvelope& e) {
  rt.block_on(b.observer()->observe(e));
}

TEST(FlowGraphObserver, ProjectsARunAndWhatItContains) {
  async::Runtime rt;
  Binding b;
  auto run = one_step_run("r1");
  log::ScopedSink sink_scope(std::make_shared<log::CaptureSink>());
  deliver(rt, b, run[0]);
  EXPECT_EQ(b.graph().objects.at("flow:run:r1").object_type, "workflow_run");
  // Compares the whole object, so a field too many fails as surely as a missing one.
  EXPECT_EQ(b.data("flow:run:r1"),
            (json::Value{{"run_id", "r1"},
                         {"status", "created"},
                         {"spec", run[0].event.get_if<FlowEvent::RunCreated>()->spec.to_value()},
                         {"input", {{"n", 1}}},
                         {"last_sequence", 1}}));
  // The external event is expected as the last entry its projection writes; std::get throws if
  // another kind stands there.
  const auto& first = b.runtime->runtime.events().back();
  const auto& observed = std::get<state_graph::ev::ExternalEventObserved>(first.event);
  EXPECT_EQ(observed.name, "flow.run.created");
  EXPECT_EQ(observed.source, "nyx-flow");
  EXPECT_EQ(observed.stream_id, "r1");
  EXPECT_EQ(observed.event_id, run[0].event_id);

  for (std::size_t i = 1; i < run.size(); ++i) deliver(rt, b, run[i]);
  EXPECT_EQ(b.count(b.stats->projections_applied), run.size());
  EXPECT_EQ(b.count(b.stats->projections_failed), 0u);
  EXPECT_EQ(b.error(), std::nullopt);
  EXPECT_EQ(b.data("flow:run:r1")["status"], "completed");
  EXPECT_EQ(b.data("flow:run:r1")["output"], (json::Value{{"ok", true}}));
  EXPECT_EQ(b.data("flow:run:r1")["last_sequence"], run.size()) << "every event touches its run";
  // Five events, sequences 3 to 7, end up in this object. The attempt is 2 from the second start,
  // while "boom" from the retry at sequence 5 outlives the later success. last_sequence stays at 7
  // although the run goes on to 13, because the later events belong to other objects.
  EXPECT_EQ(b.data("flow:step:r1:s1"), (json::Value{{"run_id", "r1"},
                                                    {"step_id", "s1"},
                                                    {"name", "fetch"},
                                                    {"input", {{"url", "u"}}},
                                                    {"retry", flow::RetryPolicy{}.to_value()},
                                                    {"status", "completed"},
                                                    {"attempt", 2},
                                                    {"error", "boom"},
                                                    {"retry_after", nullptr},
                                                    {"output", "done"},
                                                    {"last_sequence", 7}}));
  const auto& contains = b.graph().relations.at("flow:contains:r1:step:s1");
  EXPECT_EQ(contains.relation_type, "contains");
  EXPECT_EQ(contains.source, "flow:run:r1");
  EXPECT_EQ(contains.target, "flow:step:r1:s1");
  EXPECT_EQ(contains.data, (json::Value{{"kind", "step"}}));
  EXPECT_EQ(b.data("flow:wait:r1:w1"), (json::Value{{"resume_at", "2023-11-14T22:13:20.500Z"},
                                                    {"status", "completed"},
                                                    {"run_id", "r1"},
                                                    {"wait_id", "w1"},
                                                    {"last_sequence", 9}}));
  // Disposing at sequence 12 changes the status but keeps the payload received at 11. The exact
  // comparison also proves that the object has no token field.
  EXPECT_EQ(b.data("flow:hook:r1:h1"), (json::Value{{"metadata", {{"m", true}}},
                                                    {"status", "disposed"},
                                                    {"payload", 42},
                                                    {"run_id", "r1"},
                                                    {"hook_id", "h1"},
                                                    {"last_sequence", 12}}));
  const std::string log_text = state_graph::write_event_log(b.runtime->runtime.events());
  EXPECT_EQ(log_text.find("secret-token"), std::string::npos) << "the hook's token stays out of the log";
  // Shows that the hook's creation was logged at all; without this, the search for the token would
  // also pass on a log that lacks the event.
  EXPECT_NE(log_text.find(R"({"hook_id":"h1","metadata":{"m":true},"type":"hook_created"})"),
            std::string::npos);
  // The log alone must rebuild the same graph, so a projection may change nothing that its events
  // do not carry.
  EXPECT_EQ(GraphRuntime::restore(b.runtime->runtime.events()).graph(), b.graph());

  // A cancelled run without a reason keeps the reason as null.
  deliver(rt, b, envelope("r2", 1, run[0].event));
  // Each run id is a stream of its own: r2 counts from 1 again although r1 already stands at 13.
  deliver(rt, b, envelope("r2", 2, FlowEvent::RunCancelled{}));
  EXPECT_EQ(b.data("flow:run:r2")["reason"], nullptr);
  EXPECT_EQ(b.data("flow:run:r2")["status"], "cancelled");
}

TEST(FlowGraphObserver, RedeliveryIsADuplicate) {
  async::Runtime rt;
  Binding b;
  auto sink = std::make_shared<log::CaptureSink>();
  log::ScopedSink sink_scope(sink);
  const auto run = one_step_run("r1");
  deliver(rt, b, run[0]);
  deliver(rt, b, run[1]);
  const auto log_size = b.runtime->runtime.events().size();
  // Id and sequence both repeat, which makes this a duplicate; the same sequence under another id
  // is a conflict, as the next test shows.
  deliver(rt, b, run[1]);
  EXPECT_EQ(b.runtime->runtime.events().size(), log_size) << "the graph changed once";
  EXPECT_EQ(b.count(b.stats->projections_applied), 2u);
  EXPECT_EQ(b.count(b.stats->projections_duplicate), 1u);
  // Duplicates count as observed too: 2 applied and 1 duplicate make 3.
  EXPECT_EQ(b.count(b.stats->events_observed), 3u);
  EXPECT_GT(b.count(b.stats->last_success_at_ms), 0u);
  const auto events = sink->events();
  ASSERT_FALSE(events.empty());
  const auto& last = events.back();
  EXPECT_EQ(last.target, "nyx_code_core::flow_graph");
  EXPECT_EQ(last.message, "flow graph projection");
  EXPECT_EQ(log::field_text(*last.field("outcome")), "duplicate");
  EXPECT_EQ(log::field_text(*last.field("event_key")), "flow.run.started");
  EXPECT_NE(last.field("duration_micros"), nullptr);
}

TEST(FlowGraphObserver, FailuresAreKeptCountedAndLeaveTheStreamWhereItWas) {
  async::Runtime rt;
  Binding b;
  auto sink = std::make_shared<log::CaptureSink>();
  log::ScopedSink sink_scope(sink);
  const auto run = one_step_run("r1");
  deliver(rt, b, run[0]);
  // Index 2 carries sequence 3 while the stream stands at 1, so this delivery leaves a gap.
  deliver(rt, b, run[2]);
  EXPECT_EQ(b.error(), "external stream `nyx-flow/r1` sequence diverged: expected 2, got 3");
  EXPECT_EQ(b.count(b.stats->sequence_gaps), 1u);
  EXPECT_EQ(b.count(b.stats->projections_failed), 1u);
  EXPECT_GT(b.count(b.stats->last_failure_at_ms), 0u);
  const auto warning = sink->events().back();
  EXPECT_EQ(warning.level, log::Level::Warn);
  EXPECT_EQ(warning.message, "flow graph projection failed");
  EXPECT_EQ(log::field_text(*warning.field("error")), *b.error());

  // The refused event did not move the stream, so sequence 2 still fits, and then the same
  // envelope that failed before goes through.
  deliver(rt, b, run[1]);
  deliver(rt, b, run[2]);
  EXPECT_EQ(b.error(), std::nullopt) << "cleared by the next success";
  // Run, sequence and content match an envelope already projected; only the event id differs.
  auto changed = run[2];
  changed.event_id = "00000000-0000-4000-8000-0000000000ff";
  deliver(rt, b, changed);
  EXPECT_EQ(b.count(b.stats->sequence_conflicts), 1u);

  // Another holder of the runtime removes the step; its next event fails and
  // the stream stays there.
  {
    // Used without the mutex, which works here because deliver has returned and no projection is
    // running.
    auto& runtime = b.runtime->runtime;
    const auto& g = runtime.graph();
    // Stops the test if the patch is refused, since the failure expected next depends on the step
    // being gone.
    ASSERT_TRUE(runtime.propose_patch(
        {g.version,
         {state_graph::op::RemoveRelation{"flow:contains:r1:step:s1", 1},
          state_graph::op::RemoveObject{"flow:step:r1:s1", g.objects.at("flow:step:r1:s1").version}}}));
  }
  deliver(rt, b, run[3]);
  EXPECT_EQ(b.error(), "invalid external projection: projected object `flow:step:r1:s1` does not exist");
  // Sequence 4 failed and is still the one expected, so 5 is refused as a gap. One failing event
  // holds up its whole stream until it succeeds.
  deliver(rt, b, run[4]);
  EXPECT_EQ(b.error(), "external stream `nyx-flow/r1` sequence diverged: expected 4, got 5");
  // Creating what exists already is refused with the validation text.
  {
    auto& runtime = b.runtime->runtime;
    runtime.propose_patch(
        {runtime.graph().version, {state_graph::op::AddObject{"flow:run:r8", "x", nullptr}}});
  }
  // Sequence 1 is right for the new stream r8, so the refusal comes from the object that is
  // already there.
  deliver(rt, b, envelope("r8", 1, run[0].event));
  EXPECT_EQ(b.error(), "invalid external projection: object `flow:run:r8` already exists");
  // Failed deliveries must give back their in-flight count just as successful ones do.
  EXPECT_EQ(b.count(b.stats->projections_in_flight), 0u);
}

TEST(FlowGraphObserver, AProjectionDroppedWhileWaitingCountsAsCancelled) {
  async::Runtime rt;
  Binding b;
  // While the test holds the mutex, the projection can start and be counted but cannot reach the
  // graph.
  auto held = b.runtime->mutex.try_lock();
  ASSERT_TRUE(held);
  // The observer is a temporary that this statement lets go of; the spawned operation carries on
  // with its own handles.
  auto task = rt.spawn(b.observer()->observe(one_step_run("r1")[0]));
  // The task starts on another thread, so the test polls for its in-flight count; the deadline
  // keeps a projection that never starts from hanging the test.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (b.count(b.stats->projections_in_flight) == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::yield();
  ASSERT_EQ(b.count(b.stats->projections_in_flight), 1u) << "waiting for the runtime";
  rt.block_on(
      [](async::JoinHandle<void> t) -> async::Awaitable<void> { co_await t.abort(); }(std::move(task)));
  EXPECT_EQ(b.count(b.stats->projections_in_flight), 0u);
  // One abandoned projection raises both counters, so cancelled ones are a part of the failed ones
  // and must not be added to them.
  EXPECT_EQ(b.count(b.stats->projections_failed), 1u);
  EXPECT_EQ(b.count(b.stats->projections_cancelled), 1u);
  EXPECT_GT(b.count(b.stats->last_failure_at_ms), 0u);
  EXPECT_EQ(b.error(), std::nullopt) << "an abandoned projection leaves the error text alone";
  // Let go only after the abort has settled, so the empty log shows that the waiting projection
  // never changed the runtime.
  held->unlock();
  EXPECT_TRUE(b.runtime->runtime.events().empty());
}

TEST(FlowGraphObserver, FourEnginesProjectIntoOneBinding) {
  async::Runtime rt(async::Runtime::Options{.worker_threads = 4});
  Binding b;
  std::vector<async::JoinHandle<void>> engines;
  for (int n = 1; n <= 4; ++n) {
    // Each engine awaits its observer on every event, as the engine does.
    engines.push_back(rt.spawn([](std::shared_ptr<FlowGraphObserver> observer,
                                  std::vector<FlowEventEnvelope> run) -> async::Awaitable<void> {
      // The observer and the run are parameters, so they live in the coroutine frame. Captures
      // would live in the lambda, a temporary that is gone while the task still runs.
      for (auto& e : run) co_await observer->observe(std::move(e));
    }(b.observer(), one_step_run("r" + std::to_string(n)))));
  }
  // All four tasks must have ended before the counters and the graph are read without a lock.
  for (auto& engine : engines) {
    rt.block_on(
        [](async::JoinHandle<void> h) -> async::Awaitable<void> { co_await h.join(); }(std::move(engine)));
  }
  // 13 events in each of 4 runs make 52.
  const std::uint64_t total = 4 * one_step_run("r").size();
  EXPECT_EQ(b.count(b.stats->projections_in_flight), 0u);
  EXPECT_EQ(b.count(b.stats->events_observed), total);
  EXPECT_EQ(b.count(b.stats->projections_applied), total);
  EXPECT_EQ(b.count(b.stats->projections_failed), 0u);
  EXPECT_GE(b.count(b.stats->projection_micros_total), b.count(b.stats->projection_micros_max));
  for (int n = 1; n <= 4; ++n) EXPECT_EQ(b.data("flow:run:r" + std::to_string(n))["status"], "completed");
  // The runs interleave differently each time, yet a strict replay of whatever order was logged
  // must give the graph that stands now.
  EXPECT_EQ(state_graph::replay_strict(b.runtime->runtime.events()), b.graph());
}

}  // namespace
}  // namespace nyx::flow_graph
