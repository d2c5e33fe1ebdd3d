/*
 * Drives the collector and forwarder tasks of RuntimeEventSink with hand-fed channels and checks
 * what reaches the session's run store. Each test plays both producers: it sends delegation events
 * on the run's broadcast and loop events on the mpsc channel, then starts a capture task and joins
 * it. Collector tests drop the loop's sender before joining, since the collector runs until that
 * channel closes. The fixture shares one session between its helpers, and run_id names the run
 * that is being recorded and read back.
 */
#include "core/agent_api/runtime_events.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "async/runtime.hpp"
#include "base/log.hpp"
#include "core/agent_api/agent_sessions.hpp"
#include "core/agent_api/session_test_fixture.hpp"
#include "core/runs/in_memory_run_store.hpp"
#include "testing/temp_dir.hpp"

namespace nyx::agent_api {
namespace {

// Only the task id varies, because that is what recorded() reads back to tell one delegation event
// from another.
events::AgentEvent progress(std::string task) {
  return events::SubagentProgress{std::move(task), "child", "running", json::Value::object()};
}
events::AgentEvent delta(std::string text) { return events::TextDelta{std::move(text)}; }
events::AgentEvent run_end() { return events::End{}; }

class RuntimeEventsTest : public SessionTest {
 protected:
  // The session has to exist before start_run, which creates the run in that session's store.
  RuntimeEventsTest() {
    session = rt.block_on(create_session_async(agent, workspace.path().string(), std::nullopt));
    start_run("run-1");
  }
  // A run the capture records into; each round gets one of its own.
  void start_run(std::string id) {
    // Set before the run is created, since collect, forward and recorded all read the member and
    // must agree on the same run.
    run_id = std::move(id);
    rt.block_on(session->run_store->create_run_with_id(run_id, session->session_id, "p"));
  }
  // The capture tasks start on the runtime, as a run context starts them.
  async::JoinHandle<void> collect(async::mpsc::Receiver<events::AgentEvent> loop, RunAgentEventReceiver run) {
    // The lambda captures the parameters by reference; they outlive it because block_on finishes
    // the coroutine before collect returns.
    return rt.block_on([&]() -> async::Awaitable<async::JoinHandle<void>> {
      co_return RuntimeEventSink::spawn_collector(RuntimeEventSink::from_session(*session, run_id),
                                                  std::move(loop), std::move(run));
    }());
  }
  async::JoinHandle<void> forward(async::mpsc::Receiver<events::AgentEvent> loop,
                                  async::mpsc::Sender<events::AgentEvent> host, RunAgentEventReceiver run) {
    return rt.block_on([&]() -> async::Awaitable<async::JoinHandle<void>> {
      co_return RuntimeEventSink::spawn_forwarder(rt.executor(),
                                                  RuntimeEventSink::from_session(*session, run_id),
                                                  std::move(loop), std::move(host), std::move(run));
    }());
  }
  // Flattens the run's stored events to one string each, in store order: the task id for
  // delegation progress, the event's tag for the rest. A run holding progress "a" and then an End
  // gives {"a", "agent_end"}.
  std::vector<std::string> recorded() {
    std::vector<std::string> out;
    for (const auto& r : rt.block_on(session->run_store->events(run_id))) {
      if (auto* p = r.event.get_if<events::SubagentProgress>()) {
        out.push_back(p->task_id);
      } else {
        out.push_back(std::string(r.event.tag()));
      }
    }
    return out;
  }

  std::shared_ptr<AgentSession> session;
  std::string run_id;
};

TEST_F(RuntimeEventsTest, DelegationEventsWaitingOnTheBroadcastAreRecordedBeforeTheRunsEnd) {
  // Both sources are ready before the collector first looks, so it may pick
  // either first; the order recorded must not depend on that pick.
  for (int round = 0; round < 20; ++round) {
    // A fresh run id per round keeps earlier rounds' events out of recorded(), so the exact
    // comparison below holds each time.
    start_run("round-" + std::to_string(round));
    auto [run_tx, run_rx] = run_agent_event_channel(kRunBroadcastCapacity);
    auto [loop_tx, loop_rx] = async::mpsc::channel<events::AgentEvent>(16);
    run_tx.events.send(progress("a"));
    // Text on the broadcast must not be recorded: the expected list has no "text_delta" between
    // "a" and "b".
    run_tx.events.send(delta("not a delegation event"));
    run_tx.events.send(progress("b"));
    rt.block_on(loop_tx.send(run_end()));
    { auto closed = std::move(loop_tx); }
    // The loop's sender is already destroyed here, so the End is the last thing the collector can
    // take from that channel and the join below can return.
    auto collector = collect(std::move(loop_rx), std::move(run_rx));
    rt.block_on(collector.join());
    ASSERT_EQ(recorded(), (std::vector<std::string>{"a", "b", "agent_end"})) << "round " << round;
  }
}

TEST_F(RuntimeEventsTest, ALoopErrorBehindDeltasWaitsForTheBroadcastsDelegationEvents) {
  // The deltas before the error may be taken in together; the error still
  // comes after every delegation event waiting when it is taken in.
  for (int round = 0; round < 20; ++round) {
    start_run("round-" + std::to_string(round));
    auto [run_tx, run_rx] = run_agent_event_channel(kRunBroadcastCapacity);
    auto [loop_tx, loop_rx] = async::mpsc::channel<events::AgentEvent>(16);
    run_tx.events.send(progress("a"));
    run_tx.events.send(progress("b"));
    // Three deltas and the error fit in the channel's 16 places, so try_send succeeds although
    // nothing is receiving yet.
    for (const char* t : {"1", "2", "3"}) EXPECT_TRUE(loop_tx.try_send(delta(t)));
    EXPECT_TRUE(loop_tx.try_send(events::Error{"boom"}));
    { auto closed = std::move(loop_tx); }
    auto collector = collect(std::move(loop_rx), std::move(run_rx));
    rt.block_on(collector.join());
    auto kept = rt.block_on(session->run_store->events(run_id));
    // Deltas and delegation events may interleave in any way, so each kind is checked for its own
    // order only.
    std::vector<std::string> deltas, delegated;
    for (const auto& r : kept) {
      if (auto* d = r.event.get_if<events::TextDelta>()) deltas.push_back(d->text);
      if (auto* p = r.event.get_if<events::SubagentProgress>()) delegated.push_back(p->task_id);
    }
    // Two progress events, three deltas and one error make six. The assert stops the test here,
    // before back() is called on a list that might be empty.
    ASSERT_EQ(kept.size(), 6u) << "round " << round;
    EXPECT_EQ(kept.back().event.tag(), "error") << "round " << round;
    EXPECT_EQ(deltas, (std::vector<std::string>{"1", "2", "3"}));
    EXPECT_EQ(delegated, (std::vector<std::string>{"a", "b"}));
  }
}

TEST_F(RuntimeEventsTest, ABarrierIsAnsweredOnlyOnceWhatPrecededItIsRecorded) {
  auto [run_tx, run_rx] = run_agent_event_channel(kRunBroadcastCapacity);
  auto [loop_tx, loop_rx] = async::mpsc::channel<events::AgentEvent>(16);
  auto collector = collect(std::move(loop_rx), std::move(run_rx));
  for (int i = 0; i < 5; ++i) run_tx.events.send(progress("t" + std::to_string(i)));
  // The loop's channel is still open, so the collector has not finished; the events found next are
  // there because of the flush and not because of the final drain.
  rt.block_on(run_tx.barrier.flush());
  EXPECT_EQ(recorded(), (std::vector<std::string>{"t0", "t1", "t2", "t3", "t4"}));
  { auto closed = std::move(loop_tx); }
  rt.block_on(collector.join());
}

TEST_F(RuntimeEventsTest, ALaggingBroadcastIsReportedWithWhatWasLost) {
  auto sink = std::make_shared<log::CaptureSink>();
  log::ScopedSink scoped(sink);
  // With room for 4 events, sending 10 before anyone receives pushes out t0 to t5 and leaves t6 to
  // t9, hence the 6 expected as skipped.
  auto [run_tx, run_rx] = run_agent_event_channel(4);
  auto [loop_tx, loop_rx] = async::mpsc::channel<events::AgentEvent>(16);
  for (int i = 0; i < 10; ++i) run_tx.events.send(progress("t" + std::to_string(i)));
  { auto closed = std::move(loop_tx); }
  auto collector = collect(std::move(loop_rx), std::move(run_rx));
  rt.block_on(collector.join());
  EXPECT_EQ(recorded(), (std::vector<std::string>{"t6", "t7", "t8", "t9"}));
  std::uint64_t skipped = 0;
  // The counts are summed so that the test holds whether the loss is logged in one message or
  // spread over several.
  for (const auto& e : sink->events()) {
    if (e.message.starts_with("run event bridge lagged while") && e.field("skipped")) {
      skipped += std::stoull(log::field_text(*e.field("skipped")));
    }
  }
  EXPECT_EQ(skipped, 6u);
}

TEST_F(RuntimeEventsTest, AGoneHostStopsTheForwarderAndTheLoopsSends) {
  auto sink = std::make_shared<log::CaptureSink>();
  log::ScopedSink scoped(sink);
  auto [run_tx, run_rx] = run_agent_event_channel(kRunBroadcastCapacity);
  auto [loop_tx, loop_rx] = async::mpsc::channel<events::AgentEvent>(16);
  auto [host_tx, host_rx] = async::mpsc::channel<events::AgentEvent>(16);
  { auto gone = std::move(host_rx); }
  auto forwarder = forward(std::move(loop_rx), std::move(host_tx), std::move(run_rx));
  // The loop's channel still accepts this event; offering it to the missing host is what ends the
  // forwarder.
  EXPECT_TRUE(rt.block_on(loop_tx.send(delta("first"))));
  // Here loop_tx stays alive, so the join returns only if the forwarder stops by itself. Joining
  // first also makes sure the next send meets a closed channel.
  rt.block_on(forwarder.join());
  EXPECT_FALSE(rt.block_on(loop_tx.send(delta("second"))));         // nobody takes the loop's events now
  EXPECT_EQ(recorded(), (std::vector<std::string>{"text_delta"}));  // recorded before it was offered
  std::size_t warned = 0;
  for (const auto& e : sink->events())
    warned += e.message == "stream forwarder: receiver dropped, stopping event forward";
  EXPECT_EQ(warned, 1u);
}

}  // namespace
}  // namespace nyx::agent_api
