// A run's capture task over its own parts: the loop's channel, the run's
// broadcast and barriers, the run store, the tools in progress and the
// delegated tasks, with and without hooks and a host.
#include "core/agent_api/runtime_events.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "async/runtime.hpp"
#include "async/timeout.hpp"
#include "core/hooks/hook_executor.hpp"
#include "core/host_env/now_ms.hpp"
#include "core/runs/in_memory_run_store.hpp"
#include "core/subagent_task_tracker/in_memory_subagent_task_tracker.hpp"

namespace nyx::agent_api {
namespace {

namespace ev = events;

// Keeps every event it is told of.
class CapturedEventLog final : public hooks::HookExecutor {
 public:
  std::string debug_name() const override { return "EventLog"; }
  boost::asio::awaitable<hooks::HookResult> fire(std::shared_ptr<const hooks::HookEvent>) override {
    co_return hooks::HookResult{};
  }
  boost::asio::awaitable<void> record_agent_event(std::shared_ptr<const ev::AgentEvent> event,
                                                  std::string run_id, std::string) override {
    std::lock_guard lock(mu);
    runs.push_back(run_id);
    told.push_back(*event);
    co_return;
  }
  std::mutex mu;
  std::vector<std::string> runs;
  std::vector<ev::AgentEvent> told;
};

// A forwarder runs beside the loop that feeds it, or takes turns with it on
// the loop's strand, as a streamed run places it.
enum class ForwarderPlacement { OwnStrand, LoopStrand };
constexpr ForwarderPlacement kForwarderPlacements[] = {ForwarderPlacement::OwnStrand,
                                                       ForwarderPlacement::LoopStrand};
const char* placement_name(ForwarderPlacement p) {
  return p == ForwarderPlacement::OwnStrand ? "own-strand" : "loop-strand";
}

class RuntimeEventCaptureTest : public ::testing::Test {
 protected:
  RuntimeEventCaptureTest() {
    rt.block_on(store->create_run_with_id("run-1", "s", "p"));
    sink.run_id = "run-1";
    sink.session_id = "s";
    sink.run_store = store;
    sink.active_tools = active_tools;
    sink.subagent_tracker = tracker;
  }

  std::vector<ev::AgentEvent> recorded(const std::string& run_id = "run-1") {
    std::vector<ev::AgentEvent> out;
    for (auto& r : rt.block_on(store->events(run_id))) out.push_back(std::move(r.event));
    return out;
  }

  // Sends `sent` through a loop channel of `capacity` with the run's
  // broadcast open beside it, closes both and waits for the capture to end.
  void capture_all(const std::vector<ev::AgentEvent>& sent, std::size_t capacity) {
    rt.block_on([&]() -> async::Awaitable<void> {
      auto [loop_tx, loop_rx] = async::mpsc::channel<ev::AgentEvent>(capacity);
      auto [run_tx, run_rx] = run_agent_event_channel(kRunBroadcastCapacity);
      auto collector = RuntimeEventSink::spawn_collector(sink, std::move(loop_rx), std::move(run_rx));
      for (const auto& e : sent) co_await loop_tx.send(e);
      loop_tx.reset();
      { auto gone = std::move(run_tx); }
      co_await collector.join();
    }());
  }

  // A run of its own for each placement of a forwarder, recorded apart.
  std::string start_run(ForwarderPlacement placement) {
    sink.run_id = std::string("run-") + placement_name(placement);
    rt.block_on(store->create_run_with_id(sink.run_id, "s", "p"));
    return sink.run_id;
  }

  // A forwarder between a loop's and a host's channels of `capacity`, placed
  // as asked relative to the calling coroutine, with the run's broadcast open.
  struct Forwarding {
    async::mpsc::Sender<ev::AgentEvent> loop_tx;
    async::mpsc::Receiver<ev::AgentEvent> host_rx;
    RunAgentEventSender run_tx;
    async::JoinHandle<void> forwarder;
  };
  async::Awaitable<Forwarding> start_forwarding(ForwarderPlacement placement, std::size_t capacity) {
    auto [loop_tx, loop_rx] = async::mpsc::channel<ev::AgentEvent>(capacity);
    auto [host_tx, host_rx] = async::mpsc::channel<ev::AgentEvent>(capacity);
    auto [run_tx, run_rx] = run_agent_event_channel(kRunBroadcastCapacity);
    const async::Executor ex = placement == ForwarderPlacement::OwnStrand
                                   ? rt.executor()
                                   : co_await boost::asio::this_coro::executor;
    auto forwarder = RuntimeEventSink::spawn_forwarder(ex, sink, std::move(loop_rx), std::move(host_tx),
                                                       std::move(run_rx));
    co_return Forwarding{std::move(loop_tx), std::move(host_rx), std::move(run_tx), std::move(forwarder)};
  }

  async::Runtime rt{{.worker_threads = 2}};
  std::shared_ptr<runs::InMemoryRunStore> store =
      runs::InMemoryRunStore::with_retention_limits(std::nullopt, std::nullopt, std::nullopt);
  std::shared_ptr<ActiveTools> active_tools = std::make_shared<ActiveTools>();
  std::shared_ptr<subagent_task_tracker::InMemorySubagentTaskTracker> tracker =
      std::make_shared<subagent_task_tracker::InMemorySubagentTaskTracker>();
  RuntimeEventSink sink;
};

std::vector<ev::AgentEvent> capture_text_deltas(std::size_t n) {
  std::vector<ev::AgentEvent> out;
  for (std::size_t i = 0; i < n; ++i) out.emplace_back(ev::TextDelta{"token " + std::to_string(i)});
  return out;
}

// A host that keeps every event it is handed, until the channel ends.
async::Awaitable<void> read_all(async::mpsc::Receiver<ev::AgentEvent> rx, std::vector<ev::AgentEvent>* out) {
  while (auto e = co_await rx.recv()) out->push_back(std::move(*e));
}

TEST_F(RuntimeEventCaptureTest, TheCollectorRecordsAFloodOfLoopEventsInOrder) {
  // More than the loop's channel holds, and more than the capture takes in a
  // row before it yields, with the run's broadcast and barriers open beside it.
  const auto sent = capture_text_deltas(10'000);
  capture_all(sent, 256);
  EXPECT_EQ(recorded(), sent);
  auto snapshot = rt.block_on(store->snapshot("run-1"));
  ASSERT_TRUE(snapshot);
  EXPECT_EQ(snapshot->event_count, sent.size());
}

TEST_F(RuntimeEventCaptureTest, BookkeepingDelegationAndBarriersAroundLoopEvents) {
  auto log = std::make_shared<CapturedEventLog>();
  for (bool hooked : {false, true}) {
    SCOPED_TRACE(hooked ? "with hooks" : "without hooks");
    const std::string run_id = hooked ? "run-hooked" : "run-plain";
    rt.block_on(store->create_run_with_id(run_id, "s", "p"));
    RuntimeEventSink s = sink;
    s.run_id = run_id;
    if (hooked) s.hooks = log;
    const ev::AgentEvent started = ev::SubagentStart{"task-1", "child", "s", "explore", "look around", 5};
    bool flushed_after_start = false;
    rt.block_on([&]() -> async::Awaitable<void> {
      auto [loop_tx, loop_rx] = async::mpsc::channel<ev::AgentEvent>(8);
      auto [run_tx, run_rx] = run_agent_event_channel(kRunBroadcastCapacity);
      auto collector = RuntimeEventSink::spawn_collector(s, std::move(loop_rx), std::move(run_rx));
      // Events are bound before they are sent (no aggregate inside a co_await; see async/README.md).
      ev::AgentEvent tool_started(ev::ToolExecutionStart{"call-1", "task", {}});
      co_await loop_tx.send(std::move(tool_started));
      // A tool's event on the broadcast, then its flush: answered once the event is recorded.
      run_tx.events.send(started);
      run_tx.events.send(ev::TextDelta{"not a delegation event"});
      co_await run_tx.barrier.flush();
      auto tracked = co_await tracker->get("task-1");
      flushed_after_start = tracked.has_value();
      for (const auto& e : capture_text_deltas(300)) co_await loop_tx.send(e);
      ev::AgentEvent tool_ended(
          ev::ToolEnd{"call-1", "task", std::nullopt, "done", 0, std::nullopt, std::nullopt});
      co_await loop_tx.send(std::move(tool_ended));
      ev::AgentEvent end(ev::End{.text = "answer"});
      co_await loop_tx.send(std::move(end));
      loop_tx.reset();
      { auto gone = std::move(run_tx); }
      co_await collector.join();
    }());
    EXPECT_TRUE(flushed_after_start);
    std::vector<ev::AgentEvent> kept;
    for (auto& r : rt.block_on(store->events(run_id))) kept.push_back(std::move(r.event));
    ASSERT_EQ(kept.size(), 1u + 1u + 300u + 2u);  // the broadcast's text delta is not the run's
    // The loop's first event and the broadcast's race: either may come first.
    const bool loop_first = kept[0].get_if<ev::ToolExecutionStart>() != nullptr;
    EXPECT_TRUE(kept[loop_first ? 1 : 0] == started);
    EXPECT_TRUE(kept[loop_first ? 0 : 1].get_if<ev::ToolExecutionStart>());
    EXPECT_EQ(kept.back().tag(), "agent_end");
    auto snapshot = rt.block_on(store->snapshot(run_id));
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(snapshot->status, runs::RunStatus::Completed);
    EXPECT_EQ(snapshot->result_text, "answer");
    EXPECT_TRUE(rt.block_on(active_tools->snapshot()).empty());
    if (hooked) {
      std::lock_guard lock(log->mu);
      EXPECT_EQ(log->told, kept);
      EXPECT_EQ(log->runs, std::vector<std::string>(kept.size(), run_id));
    }
  }
}

TEST_F(RuntimeEventCaptureTest, AToolInProgressIsKeptUntilItEnds) {
  const std::uint64_t before = subagent_task_tracker::now_ms();
  rt.block_on([&]() -> async::Awaitable<void> {
    auto [loop_tx, loop_rx] = async::mpsc::channel<ev::AgentEvent>(8);
    auto collector = RuntimeEventSink::spawn_collector(sink, std::move(loop_rx), std::nullopt);
    ev::AgentEvent tool_started(ev::ToolExecutionStart{"call-7", "read", {}});
    co_await loop_tx.send(std::move(tool_started));
    ev::AgentEvent reading(ev::TextDelta{"reading"});
    co_await loop_tx.send(std::move(reading));
    loop_tx.reset();
    co_await collector.join();
  }());
  auto tools = rt.block_on(active_tools->snapshot());
  ASSERT_EQ(tools.size(), 1u);
  EXPECT_EQ(tools[0].id, "call-7");
  EXPECT_EQ(recorded().size(), 2u);
  // Started by the run clock (no host clock is given here).
  EXPECT_GE(tools[0].started_at_ms, before);
  EXPECT_LE(tools[0].started_at_ms, subagent_task_tracker::now_ms());
}

TEST_F(RuntimeEventCaptureTest, AFloodWithToolsStartingAndEndingInItIsRecordedAndAppliedInOrder) {
  // Floods are taken in batches and recorded in runs between the events the
  // bookkeeping reads: each cut must lose, repeat and reorder nothing. The
  // last tool started never ends.
  std::vector<ev::AgentEvent> sent;
  for (std::size_t i = 0; i < 6000; ++i) {
    sent.emplace_back(ev::TextDelta{"token " + std::to_string(i)});
    const std::string call = "call-" + std::to_string(i / 100);
    if (i % 100 == 7) sent.emplace_back(ev::ToolExecutionStart{call, "read", {}});
    if (i % 100 == 60 && i < 5900) {
      sent.emplace_back(ev::ToolEnd{call, "read", std::nullopt, "ok", 0, std::nullopt, std::nullopt});
    }
  }
  sent.emplace_back(ev::End{.text = "done"});
  capture_all(sent, 2048);
  EXPECT_EQ(recorded(), sent);
  auto tools = rt.block_on(active_tools->snapshot());
  ASSERT_EQ(tools.size(), 1u);
  EXPECT_EQ(tools[0].id, "call-59");
  auto snapshot = rt.block_on(store->snapshot("run-1"));
  ASSERT_TRUE(snapshot);
  EXPECT_EQ(snapshot->event_count, sent.size());
  EXPECT_EQ(snapshot->result_text, "done");
}

TEST_F(RuntimeEventCaptureTest, AFlushOnceEveryBroadcastSenderIsGoneReturnsWhileTheLoopRunsOn) {
  // A tool's copy of the barrier outlives the run's broadcast: nothing is
  // left on it to wait for, so its flush must not hang until the loop ends.
  // The capture takes the broadcast's end or the flush first at random, and
  // only the first exercises this: rounds make one that does all but certain.
  for (int round = 0; round < 24; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::string run_id = "flush-" + std::to_string(round);
    rt.block_on(store->create_run_with_id(run_id, "s", "p"));
    RuntimeEventSink s = sink;
    s.run_id = run_id;
    bool flushed = false;
    rt.block_on([&]() -> async::Awaitable<void> {
      auto [loop_tx, loop_rx] = async::mpsc::channel<ev::AgentEvent>(8);
      auto [run_tx, run_rx] = run_agent_event_channel(kRunBroadcastCapacity);
      auto collector = RuntimeEventSink::spawn_collector(s, std::move(loop_rx), std::move(run_rx));
      const tools::AgentEventBarrier barrier = run_tx.barrier;
      { auto gone = std::move(run_tx); }
      flushed = (co_await async::with_timeout(std::chrono::seconds(10), barrier.flush())).has_value();
      ev::AgentEvent still(ev::TextDelta{"still recorded"});
      co_await loop_tx.send(std::move(still));
      loop_tx.reset();
      co_await collector.join();
    }());
    ASSERT_TRUE(flushed);
    EXPECT_EQ(recorded(run_id), std::vector<ev::AgentEvent>{ev::TextDelta{"still recorded"}});
  }
}

TEST_F(RuntimeEventCaptureTest, TheForwarderHandsOnExactlyWhatItRecorded) {
  auto sent = capture_text_deltas(1000);
  sent.emplace_back(ev::End{.text = "fin"});
  for (const auto placement : kForwarderPlacements) {
    SCOPED_TRACE(placement_name(placement));
    const std::string run_id = start_run(placement);
    std::vector<ev::AgentEvent> seen;
    rt.block_on([&]() -> async::Awaitable<void> {
      auto [loop_tx, host_rx, run_tx, forwarder] = co_await start_forwarding(placement, 64);
      auto reader = async::spawn(read_all(std::move(host_rx), &seen));
      for (const auto& e : sent) co_await loop_tx.send(e);
      loop_tx.reset();
      { auto gone = std::move(run_tx); }
      co_await forwarder.join();
      co_await reader.join();
    }());
    EXPECT_EQ(seen, sent);
    EXPECT_EQ(recorded(run_id), sent);
  }
}

TEST_F(RuntimeEventCaptureTest, AHostThatReadsNothingHoldsTheLoopBack) {
  const auto sent = capture_text_deltas(500);
  for (const auto placement : kForwarderPlacements) {
    SCOPED_TRACE(placement_name(placement));
    const std::string run_id = start_run(placement);
    std::size_t accepted = 0;
    bool drained = false;
    std::vector<ev::AgentEvent> seen;
    rt.block_on([&]() -> async::Awaitable<void> {
      auto [loop_tx, host_rx, run_tx, forwarder] = co_await start_forwarding(placement, 4);
      // The loop hands events on until both channels are full and the
      // forwarder waits for the host's room: far fewer than it has.
      for (std::size_t spins = 0; accepted < sent.size() && spins < 1'000'000; ++spins) {
        // Parked first, then full: the forwarder takes nothing more.
        const bool parked = host_rx.waiting_senders() == 1;
        if (loop_tx.try_send(sent[accepted])) {
          ++accepted;
        } else if (parked) {
          break;
        } else {
          co_await boost::asio::post(co_await boost::asio::this_coro::executor, boost::asio::use_awaitable);
        }
      }
      EXPECT_EQ(host_rx.waiting_senders(), 1u);
      // Once the host reads, the rest follows in order.
      auto reader = async::spawn(read_all(std::move(host_rx), &seen));
      // A forwarder that is never woken again fails here instead of hanging.
      auto rest = [&]() -> async::Awaitable<void> {
        for (std::size_t i = accepted; i < sent.size(); ++i) co_await loop_tx.send(sent[i]);
        loop_tx.reset();
        { auto gone = std::move(run_tx); }
        co_await forwarder.join();
        co_await reader.join();
      };
      drained = (co_await async::with_timeout(std::chrono::seconds(30), rest())).has_value();
    }());
    EXPECT_TRUE(drained);
    EXPECT_LT(accepted, 100u);
    EXPECT_EQ(seen, sent);
    EXPECT_EQ(recorded(run_id), sent);
  }
}

}  // namespace
}  // namespace nyx::agent_api
