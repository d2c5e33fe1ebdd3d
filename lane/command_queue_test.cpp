#include "lane/command_queue.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/system/system_error.hpp>

#include "async/timeout.hpp"
#include "base/log.hpp"
#include "lane/lane_test_fixture.hpp"
#include "lane/local_storage.hpp"
#include "testing/temp_dir.hpp"

namespace nyx::lane {
namespace {

using namespace std::chrono_literals;
using Kind = LaneError::Kind;

const LaneError& lane_error_of(const CommandResult& r) { return std::get<LaneError>(r); }

// A command that keeps failing runs four times, 100, 200 and 400 ms apart on
// the queue's clock, and ends as a dead letter of 4 attempts.
TEST_F(LaneQueueTest, FailingCommandBacksOffThenDeadLetters) {
  auto m = builder().with_lane("l", LaneConfig{.max_concurrency = 2}, 1).with_dlq(10).build();
  run(m->start());
  auto cmd = std::make_shared<ScriptedCommand>("tool", fail);
  auto rx = submit(*m, "l", cmd);
  for (auto wait : {100ms, 200ms, 400ms}) {
    ASSERT_TRUE(clock->wait_for_sleepers(1));
    const int ran = cmd->attempts();
    clock->advance(wait - 1ms);
    EXPECT_EQ(cmd->attempts(), ran) << "retried before " << wait.count() << " ms";
    EXPECT_FALSE(m->queue()->is_idle()) << "a command backing off keeps the queue busy";
    EXPECT_EQ(m->stats().lanes.at("l").pending, 1u) << "and counts as pending";
    clock->advance(1ms);
  }
  const auto r = result(rx);
  EXPECT_EQ(cmd->attempts(), 4);
  EXPECT_EQ(lane_error_of(r).kind(), Kind::CommandError);
  EXPECT_STREQ(lane_error_of(r).what(), "Command execution error: boom");
  auto letters = m->queue()->dlq()->letters();
  ASSERT_EQ(letters.size(), 1u);
  EXPECT_EQ(letters[0].attempts, 4u);
  EXPECT_EQ(letters[0].error, "Command execution error: boom");
  EXPECT_EQ(letters[0].command_type, "tool");

  auto evs = drain_events();
  EXPECT_EQ(keys(evs),
            (std::vector<std::string>{"queue.command.submitted", "queue.command.started",
                                      "queue.command.retry", "queue.command.started", "queue.command.retry",
                                      "queue.command.started", "queue.command.retry", "queue.command.started",
                                      "queue.command.dead_lettered", "queue.command.failed"}));
  EXPECT_EQ(evs[4].map()->at("attempt"), 2);
  EXPECT_EQ(evs[9].map()->at("error"), "Command execution error: boom");
  EXPECT_EQ(evs[1].map()->at("command_type"), "tool");
  EXPECT_EQ(evs[1].map()->at("command_id"), letters[0].command_id);
}

// The lane's time-out with retries left is a retry, not a time-out; only
// the last one ends the command as a time-out.
TEST_F(LaneQueueTest, TimeoutIsRetriedWhileRetriesRemain) {
  LaneConfig config{.retry_policy = {.max_retries = 1}, .default_timeout = 1s, .max_concurrency = 1};
  auto m = builder().with_lane("l", config, 1).build();
  run(m->start());
  auto cmd = std::make_shared<ScriptedCommand>("tool", hang);
  auto rx = submit(*m, "l", cmd);
  ASSERT_TRUE(clock->wait_for_sleepers(1));
  clock->advance(1s);  // first attempt times out
  ASSERT_TRUE(clock->wait_for_sleepers(1));
  EXPECT_EQ(keys(drain_events()).back(), "queue.command.retry");
  clock->advance(100ms);  // back-off
  ASSERT_TRUE(clock->wait_for_sleepers(1));
  clock->advance(1s);  // second attempt times out: final
  const auto r = result(rx);
  EXPECT_EQ(cmd->attempts(), 2);
  EXPECT_EQ(lane_error_of(r).kind(), Kind::Timeout);
  EXPECT_TRUE(std::string(lane_error_of(r).what()).starts_with("Command timed out after "))
      << lane_error_of(r).what();
  auto k = keys(drain_events());
  EXPECT_EQ(std::count(k.begin(), k.end(), "queue.command.timeout"), 1);
  EXPECT_EQ(k.back(), "queue.command.timeout");
}

// A command that waits behind a timed-out one runs in the task that freed its
// slot, under a time-out of its own counted from its own start.
TEST_F(LaneQueueTest, NextCommandRunsUnderItsOwnTimeout) {
  LaneConfig config{.retry_policy = {.max_retries = 0}, .default_timeout = 1s, .max_concurrency = 1};
  auto m = builder().with_lane("l", config, 1).build();
  run(m->start());
  auto first = submit(*m, "l", std::make_shared<ScriptedCommand>("tool", hang));
  auto second_cmd = std::make_shared<ScriptedCommand>("tool", hang);
  auto second = submit(*m, "l", second_cmd);
  ASSERT_TRUE(clock->wait_for_sleepers(1));
  EXPECT_EQ(m->stats().lanes.at("l").pending, 1u);
  clock->advance(1s);  // the first times out and its task takes the second
  EXPECT_EQ(lane_error_of(result(first)).kind(), Kind::Timeout);
  ASSERT_TRUE(clock->wait_for_sleepers(1)) << "the second attempt has no deadline";
  EXPECT_EQ(second_cmd->attempts(), 1);
  clock->advance(1s - 1ms);
  EXPECT_FALSE(second.try_recv().has_value()) << "timed out before its own second passed";
  clock->advance(1ms);
  EXPECT_EQ(lane_error_of(result(second)).kind(), Kind::Timeout);
}

// Failures that end a command at its first attempt, whatever retries remain;
// each frees its slot, so the queue drains after it.
TEST_F(LaneQueueTest, FinalAtTheFirstAttempt) {
  struct Case {
    const char* name;
    ScriptedCommand::Behaviour behaviour;
    bool repeatable_after_timeout;
    std::uint32_t max_retries;
    Kind kind;
    const char* final_event;
    bool abandoned = false;
  };
  auto throws = [](LaneError e) {
    return [e](int) -> async::Awaitable<json::Value> {
      throw e;
      co_return json::Value();
    };
  };
  const Case cases[] = {
      {"a job that already ran", throws(LaneError::unrecoverable_job("bash ran")), true, 3,
       Kind::UnrecoverableJob, "queue.command.failed"},
      {"a time-out after work started", hang, false, 3, Kind::Timeout, "queue.command.timeout"},
      {"no retries", fail, true, 0, Kind::CommandError, "queue.command.failed"},
      {"its own time-out error", throws(LaneError::timeout(5s)), true, 0, Kind::Timeout,
       "queue.command.timeout"},
      {"a foreign exception",
       [](int) -> async::Awaitable<json::Value> {
         throw std::runtime_error("odd");
         co_return json::Value();
       },
       true, 0, Kind::CommandError, "queue.command.failed"},
      // Mended: the error of an aborted read is the command's failure; it
      // used to leave the slot taken and the queue never drained.
      {"an aborted socket read",
       [](int) -> async::Awaitable<json::Value> {
         throw boost::system::system_error(boost::asio::error::operation_aborted);
         co_return json::Value();
       },
       true, 0, Kind::CommandError, "queue.command.failed"},
      // Mended: a command its submitter gave up was retried and dead-lettered.
      {"given up by its submitter", fail, true, 3, Kind::CommandError, "queue.command.failed", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LaneConfig config{
        .retry_policy = {.max_retries = c.max_retries}, .default_timeout = 1s, .max_concurrency = 1};
    auto m = builder().with_lane("l", config, 1).with_dlq(5).build();
    run(m->start());
    auto cmd =
        std::make_shared<ScriptedCommand>("tool", c.behaviour, c.repeatable_after_timeout, c.abandoned);
    auto rx = submit(*m, "l", cmd);
    if (c.kind == Kind::Timeout && c.max_retries > 0) {
      ASSERT_TRUE(clock->wait_for_sleepers(1));
      clock->advance(1s);
    }
    const auto r = result(rx);
    EXPECT_EQ(lane_error_of(r).kind(), c.kind) << lane_error_of(r).what();
    EXPECT_EQ(cmd->attempts(), 1);
    auto k = keys(drain_events());
    ASSERT_GE(k.size(), 2u);
    if (c.abandoned) {
      EXPECT_TRUE(m->queue()->dlq()->letters().empty());
      EXPECT_EQ(k[k.size() - 2], "queue.command.started");
    } else {
      EXPECT_EQ(m->queue()->dlq()->letters().at(0).attempts, 1u);
      EXPECT_EQ(k[k.size() - 2], "queue.command.dead_lettered");
    }
    EXPECT_EQ(k.back(), c.final_event);
    m->shutdown();
    ASSERT_TRUE(run(async::with_timeout(async::Clock::real(), 30s, m->drain())).has_value())
        << "the slot was never freed";
    drain_events();
  }
}

// The attempt's own cancellation, here the runtime stopping under it, is no
// outcome: the runtime's operation_aborted is not the command's failure, so
// nothing is retried, dead-lettered or answered, and the dropped command
// closes its submitter's channel. Both ways an attempt runs: bare and under
// a time-out.
TEST_F(LaneQueueTest, StoppedRuntimeEndsTheAttemptWithNoOutcome) {
  using Timeout = std::optional<std::chrono::nanoseconds>;
  for (const Timeout timeout : {Timeout{}, Timeout{1h}}) {
    SCOPED_TRACE(timeout ? "under a time-out" : "without a time-out");
    // Made first, so the queue's handles to its tasks go before it.
    async::Runtime stopped{async::Runtime::Options{.worker_threads = 2, .blocking_threads = 1}};
    auto m =
        builder()
            .with_lane("l", LaneConfig{.retry_policy = {.max_retries = 3}, .default_timeout = timeout}, 1)
            .with_dlq(5)
            .build();
    stopped.block_on(m->start());
    auto cmd = std::make_shared<ScriptedCommand>("tool", hang);
    auto rx = stopped.block_on(m->submit("l", cmd));
    ASSERT_TRUE(nyx::testing::eventually([&] { return cmd->attempts() == 1; }));
    stopped.shutdown();

    EXPECT_EQ(cmd->attempts(), 1);
    EXPECT_TRUE(m->queue()->dlq()->letters().empty());
    EXPECT_EQ(keys(drain_events()),
              (std::vector<std::string>{"queue.command.submitted", "queue.command.started"}));
    const auto reply = run(rx.recv_for(10s));
    ASSERT_TRUE(reply.has_value()) << "the channel stayed open";
    EXPECT_FALSE(reply->has_value()) << "the submitter was answered";
  }
}

TEST_F(LaneQueueTest, LanesServedByPriorityWithinTheirLimits) {
  auto m = builder()
               .with_lane("late", LaneConfig{.max_concurrency = 1}, 5)
               .with_lane("early", LaneConfig{.max_concurrency = 1}, 1)
               .build();
  CommandGate g1, g2, g3;
  auto late = submit(*m, "late", std::make_shared<ScriptedCommand>("late", g1.behaviour()));
  auto early = submit(*m, "early", std::make_shared<ScriptedCommand>("early", g2.behaviour()));
  auto early2 = submit(*m, "early", std::make_shared<ScriptedCommand>("early2", g3.behaviour()));
  drain_events();
  run(m->start());
  // "early" goes first; at its limit it is skipped and "late" runs.
  ASSERT_TRUE(nyx::testing::eventually([&] { return m->stats().total_active == 2; }));
  std::vector<std::string> started;
  for (const auto& e : drain_events()) {
    if (e.key == "queue.command.started") started.push_back(e.map()->at("command_type"));
  }
  EXPECT_EQ(started, (std::vector<std::string>{"early", "late"}));
  EXPECT_EQ(m->stats().lanes.at("early").pending, 1u);
  g2.open();
  result(early);
  g3.open();
  result(early2);
  g1.open();
  result(late);
}

// Commands run side by side up to the limit and never beyond it.
TEST_F(LaneQueueTest, ActiveNeverExceedsTheLimit) {
  auto m = builder().with_lane("l", LaneConfig{.max_concurrency = 3}, 1).build();
  struct Shared {
    std::atomic<int> running{0}, most{0}, started{0};
    async::Notify all_three;
  };
  auto s = std::make_shared<Shared>();
  auto behaviour = [s](int) -> async::Awaitable<json::Value> {
    auto three = s->all_three.notified();
    const int now = ++s->running;
    for (int seen = s->most.load(); now > seen && !s->most.compare_exchange_weak(seen, now);) {
    }
    // The first three wait for one another: proof that three ran at once.
    const int n = ++s->started;
    if (n == 3) s->all_three.notify_waiters();
    if (n < 3) co_await three.wait();
    co_await async::Clock::real()->sleep(0ms);
    --s->running;
    co_return json::Value();
  };
  run(m->start());
  std::vector<async::oneshot::Receiver<CommandResult>> rxs;
  for (int i = 0; i < 200; ++i)
    rxs.push_back(submit(*m, "l", std::make_shared<ScriptedCommand>("t", behaviour)));
  for (auto& rx : rxs) EXPECT_EQ(result(rx).index(), 0u);
  EXPECT_EQ(s->most.load(), 3);
}

TEST_F(LaneQueueTest, ConcurrencyLimitOfZeroRunsOneAtATime) {
  auto sink = std::make_shared<log::CaptureSink>(log::Level::Warn);
  log::ScopedSink scoped(sink);
  auto m = builder().with_lane("l", LaneConfig{.max_concurrency = 0}, 1).build();
  ASSERT_EQ(sink->events().size(), 1u);
  EXPECT_EQ(sink->events()[0].message, "Lane concurrency limit of 0 runs as 1");
  run(m->start());
  CommandGate gate;
  auto first = submit(*m, "l", std::make_shared<ScriptedCommand>("t", gate.behaviour()));
  auto second = submit(*m, "l", std::make_shared<ScriptedCommand>("t", succeed));
  ASSERT_TRUE(nyx::testing::eventually([&] { return m->stats().total_active == 1; }));
  EXPECT_EQ(m->stats().lanes.at("l").pending, 1u);
  EXPECT_EQ(m->stats().lanes.at("l").max_concurrency, 0u) << "the configured value is kept";
  gate.open();
  EXPECT_EQ(result(first).index(), 0u);
  EXPECT_EQ(result(second).index(), 0u);
}

// Two starts per second on the queue's clock: the third command waits for a
// token however often the scheduler passes.
TEST_F(LaneQueueTest, RateLimitedLaneStartsOnlyWithAToken) {
  LaneConfig config{.rate_limit = LaneRateLimit{2, 1s}, .max_concurrency = 8};
  auto m = builder().with_lane("l", config, 1).build();
  run(m->start());
  std::vector<async::oneshot::Receiver<CommandResult>> rxs;
  for (int i = 0; i < 3; ++i) rxs.push_back(submit(*m, "l", std::make_shared<ScriptedCommand>("t", succeed)));
  result(rxs[0]);
  result(rxs[1]);
  EXPECT_EQ(m->stats().total_pending, 1u);
  clock->advance(499ms);
  EXPECT_EQ(m->stats().total_pending, 1u);
  clock->advance(1ms);
  EXPECT_EQ(result(rxs[2]).index(), 0u);
}

// Nothing but the scheduler's alarm starts a command that waits only for a
// token: after each ring it is set again for the next one.
TEST_F(LaneQueueTest, RateLimitedLaneIsWokenForEveryNextToken) {
  LaneConfig config{.rate_limit = LaneRateLimit{2, 1s}, .max_concurrency = 8};
  auto m = builder().with_lane("l", config, 1).build();
  run(m->start());
  std::vector<async::oneshot::Receiver<CommandResult>> rxs;
  for (int i = 0; i < 5; ++i) rxs.push_back(submit(*m, "l", std::make_shared<ScriptedCommand>("t", succeed)));
  result(rxs[0]);
  result(rxs[1]);
  for (std::size_t next = 2; next < rxs.size(); ++next) {
    EXPECT_EQ(m->stats().total_pending, rxs.size() - next);
    clock->advance(500ms);
    EXPECT_EQ(result(rxs[next]).index(), 0u) << next;
  }
}

TEST_F(LaneQueueTest, UnknownLaneAndShutdownRefuseSubmissions) {
  auto m = builder().with_lane("l", LaneConfig{.max_concurrency = 1}, 1).build();
  try {
    submit(*m, "nope", std::make_shared<ScriptedCommand>("t", succeed));
    FAIL();
  } catch (const LaneError& e) {
    EXPECT_EQ(e.kind(), Kind::LaneNotFound);
    EXPECT_STREQ(e.what(), "Lane not found: nope");
  }
  // Submitting without suspending refuses alike.
  auto refusal_at_once = [&](const std::string& lane) -> std::optional<Kind> {
    std::shared_ptr<Command> c = std::make_shared<ScriptedCommand>("t", succeed);
    try {
      m->try_submit(lane, c);
    } catch (const LaneError& e) {
      return e.kind();
    }
    return std::nullopt;
  };
  EXPECT_EQ(refusal_at_once("nope"), Kind::LaneNotFound);
  EXPECT_TRUE(m->queue()->lifecycle()->is_idle());

  run(m->start());
  CommandGate gate;
  auto accepted = submit(*m, "l", std::make_shared<ScriptedCommand>("t", gate.behaviour(json::Value(7))));
  // Fails once after shutdown and is still retried and run.
  auto retried = submit(*m, "l", std::make_shared<ScriptedCommand>("t", [](int attempt) {
    return attempt == 0 ? fail(attempt) : succeed(attempt);
  }));
  m->shutdown();
  m->shutdown();
  try {
    submit(*m, "l", std::make_shared<ScriptedCommand>("t", succeed));
    FAIL();
  } catch (const LaneError& e) {
    EXPECT_EQ(e.kind(), Kind::ShutdownInProgress);
  }
  EXPECT_EQ(refusal_at_once("l"), Kind::ShutdownInProgress);
  gate.open();
  EXPECT_EQ(std::get<json::Value>(result(accepted)), json::Value(7));
  ASSERT_TRUE(clock->wait_for_sleepers(1));
  clock->advance(100ms);
  run(m->drain());
  EXPECT_EQ(std::get<json::Value>(result(retried)).at("attempt"), 1);
  auto k = keys(drain_events());
  EXPECT_EQ(std::count(k.begin(), k.end(), "queue.shutdown.started"), 1);
  EXPECT_EQ(std::count(k.begin(), k.end(), "queue.shutdown.complete"), 1);
  EXPECT_EQ(k.back(), "queue.shutdown.complete") << "only after the retried command's outcome";
  run(m->drain());  // the scheduler is gone: returns at once
}

TEST_F(LaneQueueTest, StoredRecordFromSubmissionUntilCompletion) {
  nyx::testing::TempDir tmp("nyx-lane");
  auto storage = run(LocalStorage::open(tmp / "q"));
  auto m = builder().with_lane("l", LaneConfig{.max_concurrency = 1}, 1).with_storage(storage).build();
  CommandGate gate;
  std::shared_ptr<Command> command = std::make_shared<ScriptedCommand>("stored", gate.behaviour());
  EXPECT_FALSE(m->try_submit("l", command)) << "a stored submission waits for its record";
  ASSERT_TRUE(command);
  auto rx = submit(*m, "l", std::move(command));
  auto records = run(storage->load_commands());
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].command_type, "stored");
  EXPECT_EQ(records[0].lane_id, "l");
  EXPECT_EQ(records[0].payload, json::Value::object());
  EXPECT_EQ(records[0].retry_count, 0u);
  EXPECT_EQ(records[0].last_attempt_at, std::nullopt);
  EXPECT_EQ(read_commands_file(tmp.read("q/commands.json")).size(), 1u);
  run(m->start());
  gate.open();
  result(rx);
  EXPECT_TRUE(run(storage->load_commands()).empty());
  EXPECT_EQ(tmp.read("q/commands.json"), "[]");
}

TEST_F(LaneQueueTest, PressureOnceThenIdleOnce) {
  auto m = builder().with_lane("l", LaneConfig{.pressure_threshold = 3, .max_concurrency = 1}, 1).build();
  std::vector<CommandGate> gates(5);
  std::vector<async::oneshot::Receiver<CommandResult>> rxs;
  for (auto& g : gates) rxs.push_back(submit(*m, "l", std::make_shared<ScriptedCommand>("t", g.behaviour())));
  run(m->start());
  for (std::size_t i = 0; i < gates.size(); ++i) {
    gates[i].open();
    result(rxs[i]);
  }
  std::vector<std::string> seen;
  ASSERT_TRUE(nyx::testing::eventually([&] {
    for (auto& k : keys(drain_events())) seen.push_back(std::move(k));
    return std::count(seen.begin(), seen.end(), "queue.lane.idle") == 1;
  }));
  EXPECT_EQ(std::count(seen.begin(), seen.end(), "queue.lane.pressure"), 1);
  const auto first_start = std::find(seen.begin(), seen.end(), "queue.command.started");
  EXPECT_LT(std::find(seen.begin(), seen.end(), "queue.lane.pressure"), first_start)
      << "the pass that saw five waiting reported it before starting one";
  m->shutdown();
  run(m->drain());
}

// The wait for idleness wakes on changes alone, a lane replaced included. On
// a bare context the wait is seen to park on the busy lane before the
// replacement, and has only the replacement's notification to wake it.
TEST_F(LaneQueueTest, ReplacingABusyLaneWakesTheWaitForIdle) {
  auto queue = std::make_shared<CommandQueue>(emitter, CommandQueue::Options{.clock = clock});
  auto busy = std::make_shared<Lane>("l", LaneConfig{}, 1, clock);
  busy->begin_retry();  // busy, with no permit of this queue in flight
  queue->register_lane(busy);
  boost::asio::io_context context;
  bool returned = false;
  boost::asio::co_spawn(context, queue->wait_for_idle(), [&](const std::exception_ptr&) { returned = true; });
  context.poll();
  ASSERT_FALSE(returned) << "returned while a lane was busy";

  queue->register_lane(std::make_shared<Lane>("l", LaneConfig{}, 1, clock));
  context.restart();
  context.run_for(10s);
  EXPECT_TRUE(returned) << "the replacement did not wake the wait";
}

// A task that found no command waits for the next one; that wait keeps
// neither drain from returning nor the queue alive, however the scheduler ends.
TEST_F(LaneQueueTest, WaitingCommandTasksEndWithTheScheduler) {
  for (const bool shut_down : {true, false}) {
    SCOPED_TRACE(shut_down ? "shut down and drained" : "manager dropped");
    auto m = builder().with_lane("l", LaneConfig{.max_concurrency = 2}, 1).build();
    run(m->start());
    CommandGate g1, g2;
    auto a = submit(*m, "l", std::make_shared<ScriptedCommand>("a", g1.behaviour()));
    auto b = submit(*m, "l", std::make_shared<ScriptedCommand>("b", g2.behaviour()));
    g1.open();
    g2.open();
    result(a);
    result(b);
    auto c = submit(*m, "l", std::make_shared<ScriptedCommand>("c", succeed));
    EXPECT_EQ(std::get<json::Value>(result(c)), (json::Value{{"attempt", 0}}));
    std::weak_ptr<CommandQueue> queue = m->queue();
    if (shut_down) {
      m->shutdown();
      run(m->drain());
    }
    m.reset();
    EXPECT_TRUE(nyx::testing::eventually([&] { return queue.expired(); })) << "a waiting task kept the queue";
  }
}

async::Awaitable<bool> started_while_submitter_runs(std::shared_ptr<QueueManager> m) {
  auto started = std::make_shared<std::atomic<bool>>(false);
  auto rx = co_await m->submit(
      "l", std::make_shared<ScriptedCommand>("x", [started](int) -> async::Awaitable<json::Value> {
        started->store(true);
        co_return json::Value();
      }));
  // From here on this step never suspends: a command queued behind it would
  // not start before the limit.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!started->load() && std::chrono::steady_clock::now() < deadline) {
  }
  co_return started->load();
}

// Whether a new task runs a command or one waiting for the next is handed
// it, the command starts while its submitter goes on.
TEST_F(LaneQueueTest, CommandStartsWhileItsSubmitterGoesOnWithoutSuspending) {
  auto m = builder().with_lane("l", LaneConfig{.max_concurrency = 1}, 1).build();
  run(m->start());
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(run(started_while_submitter_runs(m)));
  }
}

}  // namespace
}  // namespace nyx::lane
