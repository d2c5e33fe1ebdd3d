#include "core/agent/queued_or_direct_execution.hpp"

#include <gtest/gtest.h>

#include <boost/asio/this_coro.hpp>

#include <algorithm>
#include <filesystem>

#include <fmt/format.h>

#include "async/timeout.hpp"
#include "core/agent/execute_tool_with_deadline.hpp"
#include "core/agent/streaming_tool_context.hpp"
#include "core/agent/tool_command.hpp"
#include "core/agent/tool_road_test_support.hpp"
#include "core/agent/turn_test_support.hpp"
#include "core/queue/session_lane_queue.hpp"
#include "lane/lane_event.hpp"
#include "testing/eventually.hpp"

namespace nyx::agent {
namespace {

using namespace std::chrono_literals;

// The keys of the lane events sent so far.
std::vector<std::string> keys_of(async::broadcast::Receiver<lane::LaneEvent>& events) {
  std::vector<std::string> keys;
  for (;;) {
    auto r = events.try_recv();
    auto* e = std::get_if<lane::LaneEvent>(&r);
    if (!e) return keys;
    keys.push_back(e->key);
  }
}

struct QueuedOrDirectTest : ::testing::Test, test::ToolRoadFixture {
  std::shared_ptr<test::ScriptedLaneQueue> queue = std::make_shared<test::ScriptedLaneQueue>();
  std::shared_ptr<AgentLoop> loop() {
    auto l = std::make_shared<AgentLoop>();
    l->tool_executor = executor;
    l->command_queue = queue;
    l->config.clock = clock;
    return l;
  }
  ToolOutcome run(std::string name, json::Value args, tools::ToolContext ctx) {
    return rt.block_on(execute_tool_queued_or_direct_inner(loop(), std::move(name), std::move(args), ctx));
  }
  // A retry waits on the manual clock, so a lane that retries never gets idle.
  bool idle_within_a_bound(queue::SessionLaneQueue& lanes) {
    return rt
        .block_on(async::with_timeout(async::Clock::real(), 30s, lanes.manager()->queue()->wait_for_idle()))
        .has_value();
  }
  std::string error_of(const ToolOutcome& o) {
    return std::holds_alternative<ToolExecutionError>(o) ? std::get<ToolExecutionError>(o).message
                                                         : "<result>";
  }
};

TEST_F(QueuedOrDirectTest, QueuedCallRoundTripsThroughTheCommandJson) {
  auto outcome = run("echo", {{"content", "hi"}, {"metadata", {{"k", 1}}}}, context());
  auto& r = std::get<tools::ToolResult>(outcome);
  EXPECT_EQ(r.output, "hi");
  EXPECT_EQ(r.metadata, (json::Value{{"k", 1}}));
  EXPECT_EQ(queue->submitted, std::vector<std::string>{"echo"});
}

TEST_F(QueuedOrDirectTest, AlreadyQueuedOrQueuelessCallsRunDirectly) {
  auto ctx = context();
  ctx.queue_dispatched = true;
  EXPECT_EQ(std::get<tools::ToolResult>(run("echo", {{"content", "a"}}, ctx)).output, "a");
  auto l = loop();
  l->command_queue = nullptr;
  auto direct = rt.block_on(execute_tool_queued_or_direct_inner(l, "echo", {{"content", "b"}}, context()));
  EXPECT_EQ(std::get<tools::ToolResult>(direct).output, "b");
  EXPECT_TRUE(queue->submitted.empty());
}

TEST_F(QueuedOrDirectTest, QueueFailuresHaveTheirTexts) {
  auto cancelled = context();
  cancelled.cancellation.cancel();
  EXPECT_EQ(error_of(run("echo", {}, cancelled)), "Tool 'echo' cancelled by caller");
  EXPECT_TRUE(queue->submitted.empty());

  queue->mode = test::ScriptedLaneQueue::Mode::Drop;
  EXPECT_EQ(error_of(run("echo", {}, context())), "Queued tool 'echo' result channel closed");
  queue->mode = test::ScriptedLaneQueue::Mode::Reply;
  queue->reply = queue::CommandFailure{"lane gone"};
  EXPECT_EQ(error_of(run("echo", {}, context())), "Queued tool 'echo' failed: lane gone");
  queue->reply = json::Value{{"exit_code", 0}};
  EXPECT_EQ(error_of(run("echo", {}, context())), "Queue result missing 'output' field for tool 'echo'");
}

TEST_F(QueuedOrDirectTest, CancellationEndsEveryQueueWait) {
  queue->mode = test::ScriptedLaneQueue::Mode::NeverAccept;
  auto ctx = context();
  auto h = rt.spawn(execute_tool_queued_or_direct_inner(loop(), "echo", {}, ctx));
  queue->submissions.wait(0);  // the call reached the queue
  ctx.cancellation.cancel();
  EXPECT_EQ(error_of(rt.block_on(h.join())), "Tool 'echo' cancelled while waiting for queue submission");

  // A reply that never comes: the fired token ends the wait.
  auto [tx, rx] = async::oneshot::channel<queue::CommandReply>();
  async::CancellationToken fired;
  fired.cancel();
  EXPECT_EQ(error_of(rt.block_on(wait_for_queued_reply("echo", std::move(rx), fired))),
            "Tool 'echo' cancelled while waiting in the queue");
}

TEST_F(QueuedOrDirectTest, QueuedCommandTimesOutLikeADirectCall) {
  auto l = loop();
  l->config.tool_timeout_ms = 100;
  auto h = rt.spawn(execute_tool_queued_or_direct_inner(l, "sleeper", {{"ms", 2000}}, context()));
  ASSERT_TRUE(clock->wait_for_sleepers(2));
  clock->advance(100ms);
  ASSERT_TRUE(clock->wait_for_sleepers(2)) << clock->sleepers();
  clock->advance(500ms);
  auto r = std::get<tools::ToolResult>(rt.block_on(h.join()));
  EXPECT_EQ(r.output, "Tool 'sleeper' timed out after 100ms");
  EXPECT_EQ(r.error_kind, events::ToolErrorKind(events::ToolErrorKind::Timeout{"sleeper", 100}));
  EXPECT_EQ(r.exit_code, 1);
}

// Mended: the cancelled call's command was retried three times over 0.7 s
// and kept as a dead letter; it fails once, at once (the lanes run on the
// manual clock, so a back-off would never end).
TEST_F(QueuedOrDirectTest, CallCancelledInItsLaneReturnsAtOnceAndItsToolNeverStarts) {
  queue::SessionQueueConfig one_at_a_time;
  one_at_a_time.execute_max_concurrency = 1;
  one_at_a_time.enable_dlq = true;
  auto lanes = std::make_shared<queue::SessionLaneQueue>(
      "s", one_at_a_time, async::broadcast::channel<events::AgentEvent>(4), nullptr, clock);
  rt.block_on(lanes->start());
  auto lane_events = lanes->manager()->queue()->emitter().subscribe();
  auto l = loop();
  l->command_queue = lanes;
  auto first = rt.spawn(execute_tool_queued_or_direct_inner(l, "sleeper", {{"ms", 100}}, context()));
  ASSERT_TRUE(clock->wait_for_sleepers(1));  // the first call holds the lane
  auto ctx = context();
  auto second = rt.spawn(execute_tool_queued_or_direct_inner(l, "sleeper", {{"ms", 100}}, ctx));
  ASSERT_TRUE(testing::eventually([&] { return lanes->manager()->stats().lanes.at("skill").pending == 1; }));
  ctx.cancellation.cancel();
  // Cancelled in the lane or, when the submission has not yet handed back its
  // receiver, just before: either way the call returns at once.
  EXPECT_TRUE(error_of(rt.block_on(second.join())).starts_with("Tool 'sleeper' cancelled while waiting"));

  clock->advance(100ms);
  EXPECT_EQ(std::get<tools::ToolResult>(rt.block_on(first.join())).output, "slept");
  // The cancelled command had its turn and ended with it.
  ASSERT_TRUE(idle_within_a_bound(*lanes));
  EXPECT_EQ(sleeper->starts->load(), 1);
  EXPECT_TRUE(lanes->manager()->queue()->dlq()->letters().empty());
  auto keys = keys_of(lane_events);
  EXPECT_EQ(std::count(keys.begin(), keys.end(), "queue.command.failed"), 1);
  EXPECT_EQ(std::count(keys.begin(), keys.end(), "queue.command.retry"), 0);
}

// Mended: the lane's time-out of a running bash call came back as "Command
// execution error: Operation canceled", and the lane ran the command three
// times more. A started tool that may act is never run again: the time-out
// is the call's final answer, as a time-out, and its dead letter is on disk
// for the next start. A tool that fails once started is not run again either.
TEST_F(QueuedOrDirectTest, StartedCommandRunsOnceAndItsLaneTimeOutIsFinal) {
  struct Case {
    const char* name;
    queue::TaskHandlerMode mode;
    bool fails;  // an echo that throws instead of a bash that outlives the time-out
  };
  const Case cases[] = {{"internal", queue::TaskHandlerMode::Internal, false},
                        {"hybrid", queue::TaskHandlerMode::Hybrid, false},
                        {"failing", queue::TaskHandlerMode::Internal, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    queue::SessionQueueConfig config;
    config.default_timeout_ms = 300;
    config.enable_dlq = true;
    config.storage_path = dir.path() / "lanes" / c.name;
    config.lane_handlers[queue::SessionLane::Execute] = {c.mode, 60000};
    auto open = [&] {
      return rt.block_on(queue::SessionLaneQueue::create(
          "s", config, async::broadcast::channel<events::AgentEvent>(16), clock));
    };
    auto lanes = open();
    rt.block_on(lanes->start());
    auto lane_events = lanes->manager()->queue()->emitter().subscribe();
    auto l = loop();
    l->command_queue = lanes;
    const std::string tool = c.fails ? "echo" : "bash";
    const std::string runs = fmt::format("runs-{}.txt", c.name);
    const json::Value args =
        c.fails ? json::Value{{"throw", "boom"}}
                : json::Value{{"command", fmt::format("echo start >> {0}; sleep 30; echo end >> {0}", runs)}};
    auto call = rt.spawn(execute_tool_queued_or_direct_inner(l, tool, args, context()));
    if (!c.fails) {
      // The shell creates the file before it writes to it: wait for the line.
      ASSERT_TRUE(testing::eventually(
          [&] { return std::filesystem::exists(dir.path() / runs) && dir.read(runs) == "start\n"; }));
      ASSERT_TRUE(clock->wait_for_sleepers(1));  // the lane's time-out
      clock->advance(300ms);
    }
    auto answered = rt.block_on(async::with_timeout(async::Clock::real(), 30s, call.join()));
    ASSERT_TRUE(answered.has_value()) << "no answer: the command was run again";
    const std::string final_error =
        c.fails ? "Command execution error: boom" : "Command timed out after 300ms";
    EXPECT_EQ(error_of(*answered), "Queued tool '" + tool + "' failed: " + final_error);
    ASSERT_TRUE(idle_within_a_bound(*lanes));
    if (!c.fails) EXPECT_EQ(dir.read(runs), "start\n");
    auto keys = keys_of(lane_events);
    ASSERT_FALSE(keys.empty());
    EXPECT_EQ(std::count(keys.begin(), keys.end(), "queue.command.started"), 1);
    EXPECT_EQ(std::count(keys.begin(), keys.end(), "queue.command.retry"), 0);
    EXPECT_EQ(keys.back(), c.fails ? "queue.command.failed" : "queue.command.timeout");

    lanes->shutdown();
    ASSERT_TRUE(rt.block_on(async::with_timeout(async::Clock::real(), 30s, lanes->drain())).has_value());
    auto letters = rt.block_on(open()->manager()->queue()->storage()->load_dead_letters());
    ASSERT_EQ(letters.size(), 1u);
    EXPECT_EQ(letters[0].error, final_error);
    EXPECT_EQ(letters[0].attempts, 1u);
    EXPECT_EQ(letters[0].lane_id, "skill");
  }
}

TEST(ToolCommandTest, CancelledCommandFailsAndResultJsonHasEveryMember) {
  test::ToolRoadFixture f;
  auto ctx = f.context();
  ctx.cancellation.cancel();
  ToolCommand command(std::nullopt, "bash", ctx, {{"command", "ls"}}, f.executor, f.clock);
  EXPECT_EQ(command.command_type(), "bash");
  EXPECT_EQ(command.payload(), (json::Value{{"command", "ls"}}));
  try {
    f.rt.block_on(command.execute());
    ADD_FAILURE() << "no error";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "Tool 'bash' cancelled before queue execution");
  }
  // Its caller gave it up, so the lane ends it here; its tool never ran.
  EXPECT_TRUE(command.abandoned());
  EXPECT_TRUE(command.repeatable());
  tools::ToolResult r;
  r.name = "t";
  r.output = "o";
  EXPECT_EQ(ToolCommand::result_to_json(r).dump(),
            R"({"error_kind":null,"exit_code":0,"images":[],"metadata":null,"output":"o"})");
}

// Once its tool has started, a command may run again only when the tool reads.
TEST(ToolCommandTest, StartedCommandRepeatsOnlyWhenItsToolOnlyReads) {
  test::ToolRoadFixture f;
  f.dir.write("a.txt", "a");
  struct Case {
    const char* tool;
    json::Value args;
    bool repeatable_once_started;
  };
  const Case cases[] = {{"read", {{"file_path", "a.txt"}}, true}, {"echo", {{"content", "x"}}, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tool);
    ToolCommand command(std::nullopt, c.tool, f.context(), c.args, f.executor, f.clock);
    EXPECT_TRUE(command.repeatable());
    EXPECT_FALSE(command.abandoned());
    EXPECT_EQ(f.rt.block_on(command.execute()).at("exit_code"), 0);
    EXPECT_EQ(command.repeatable(), c.repeatable_once_started);
  }
}

TEST(StreamingToolContextTest, DeltasArriveInOrderAsEventsOfTheCallBeforeItEnds) {
  test::ToolRoadFixture f;
  test::EventChannel events;
  auto outcome = f.rt.block_on(
      [](test::ToolRoadFixture* f, events::AgentEventSender tx) -> async::Awaitable<ToolOutcome> {
        const async::Executor ex = co_await boost::asio::this_coro::executor;
        auto streaming = streaming_tool_context(ex, f->context(), tx, "call-1", "stream");
        auto run = execute_tool_with_deadline(f->executor, "stream", {{"deltas", {"a", "b", "c"}}},
                                              std::move(streaming.context), std::nullopt, f->clock);
        ToolOutcome out = co_await std::move(run);
        co_await streaming.finish(async::CancellationToken());
        co_return out;
      }(&f, events.sender()));
  EXPECT_EQ(std::get<tools::ToolResult>(outcome).output, "streamed");
  // Everything is there once the forwarding finished: nothing to wait for.
  std::vector<std::string> deltas;
  for (auto& e : events.drain()) {
    auto* d = e.get_if<events::ToolOutputDelta>();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->id, "call-1");
    EXPECT_EQ(d->name, "stream");
    deltas.push_back(d->delta);
  }
  EXPECT_EQ(deltas, (std::vector<std::string>{"a", "b", "c"}));

  auto [tx, rx] = async::mpsc::channel<tools::ToolStreamEvent>(1);
  auto ctx = f.context();
  ctx.stream_tx = tx;
  auto kept = streaming_tool_context(f.rt.executor(), std::move(ctx), std::nullopt, "c", "n");
  ASSERT_TRUE(kept.context.stream_tx);
  EXPECT_TRUE(f.rt.block_on(kept.context.stream_tx->send(tools::ToolStreamEvent{"x"})).status ==
              async::mpsc::SendStatus::Sent);
}

// A stream still full when the tool returns: the end waits for room behind
// every delta, none is lost or reordered.
TEST(StreamingToolContextTest, AFullStreamEndsBehindEveryDelta) {
  test::ToolRoadFixture f;
  test::EventChannel events;
  const std::size_t queued =
      f.rt.block_on([](tools::ToolContext ctx, events::AgentEventSender tx) -> async::Awaitable<std::size_t> {
        const async::Executor ex = co_await boost::asio::this_coro::executor;
        auto streaming = streaming_tool_context(ex, std::move(ctx), tx, "call-4", "stream");
        // Nothing yields here, so the forwarder cannot drain while this fills it.
        std::size_t n = 0;
        while (streaming.context.stream_tx->try_send(tools::ToolStreamEvent{std::to_string(n)})) ++n;
        co_await streaming.finish(async::CancellationToken());
        co_return n;
      }(f.context(), events.sender()));
  ASSERT_GT(queued, 0u);
  std::vector<std::string> deltas, expected;
  for (auto& e : events.drain()) deltas.push_back(e.get_if<events::ToolOutputDelta>()->delta);
  for (std::size_t i = 0; i < queued; ++i) expected.push_back(std::to_string(i));
  EXPECT_EQ(deltas, expected);
}

// A context kept past the call cannot hold the call: its later deltas are dropped.
TEST(StreamingToolContextTest, ACopyKeptPastTheCallDoesNotHoldItsEnd) {
  test::ToolRoadFixture f;
  test::EventChannel events;
  auto leaked = f.rt.block_on(
      [](tools::ToolContext ctx, events::AgentEventSender tx) -> async::Awaitable<tools::ToolContext> {
        const async::Executor ex = co_await boost::asio::this_coro::executor;
        auto streaming = streaming_tool_context(ex, std::move(ctx), tx, "call-2", "leaky");
        tools::ToolContext kept = streaming.context;
        co_await streaming.finish(async::CancellationToken());
        co_return kept;
      }(f.context(), events.sender()));
  (void)f.rt.block_on(leaked.stream_tx->send(tools::ToolStreamEvent{"late"}));
  EXPECT_TRUE(events.drain().empty());
}

// A cancelled call's forwarding may drop what is queued, but it must have let
// go of the run's channel by the time it returns: also when the forwarder is
// stuck on a full channel and a copy of the context kept past the call would
// keep its stream open for ever.
TEST(StreamingToolContextTest, ACancelledFinishReleasesTheRunsChannel) {
  test::ToolRoadFixture f;
  auto [tx, rx] = async::mpsc::channel<events::AgentEvent>(1);
  async::CancellationToken cancel;
  cancel.cancel();
  auto kept = f.rt.block_on(
      [](tools::ToolContext ctx, events::AgentEventSender tx, async::CancellationToken cancel,
         async::mpsc::Receiver<events::AgentEvent>* rx) -> async::Awaitable<tools::ToolContext> {
        const async::Executor ex = co_await boost::asio::this_coro::executor;
        auto streaming = streaming_tool_context(ex, std::move(ctx), std::move(tx), "call-3", "stream");
        tools::ToolContext kept = streaming.context;
        for (const char* delta : {"a", "b", "c"})
          (void)co_await streaming.context.stream_tx->send(tools::ToolStreamEvent{delta});
        // The forwarder is at work: "a" went through, "b" then fills the channel
        // and "c" has to wait for room.
        auto first = co_await rx->recv();
        EXPECT_EQ(first->get_if<events::ToolOutputDelta>()->delta, "a");
        co_await streaming.finish(cancel);
        co_return kept;
      }(f.context(), std::move(tx), cancel, &rx));
  ASSERT_TRUE(kept.stream_tx);
  std::vector<std::string> after;
  for (;;) {
    auto got = rx.try_recv();
    if (got.status != async::mpsc::RecvStatus::Received) {
      EXPECT_EQ(got.status, async::mpsc::RecvStatus::Closed) << "the forwarding kept the run's sender";
      break;
    }
    after.push_back(got.value->get_if<events::ToolOutputDelta>()->delta);
  }
  EXPECT_LE(after.size(), 1u);  // at most "b", which was already in the channel
}

}  // namespace
}  // namespace nyx::agent
