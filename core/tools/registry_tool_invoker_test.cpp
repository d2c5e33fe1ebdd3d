/*
 * Tests nested calls through the registry invoker, then the race between an execution, a deadline
 * and a cancellation. The fixture supplies a registry with two echo tools. The race tests use one
 * tool that ignores cancellation and one that obeys it, and steer them with a manual clock and
 * promises instead of real delays. The counter of live tools shows whether the race returned
 * before its execution had ended.
 */
#include "core/tools/registry_tool_invoker.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "async/runtime.hpp"
#include "core/tools/execution_race.hpp"
#include "core/tools/fake_tool_test_support.hpp"
#include "core/trace/in_memory_trace_sink.hpp"
#include "core/workspace/services.hpp"
#include "testing/temp_dir.hpp"

namespace nyx::tools {
namespace {

using namespace std::chrono_literals;
using test_support::echo;

// Each test gets its own directory, runtime and registry, so tools registered by one test are not
// seen by another.
struct InvokerFixture {
  testing::TempDir dir;
  async::Runtime rt{{.worker_threads = 2}};
  std::shared_ptr<ToolRegistry> reg = ToolRegistry::with_artifact_limits_and_workspace_services(
      dir.path(), 256, 16'777'216, workspace::WorkspaceServices::local(dir.path()));
  std::shared_ptr<ToolInvoker> invoker = registry_tool_invoker(reg);
  trace::InMemoryTraceSink sink;

  InvokerFixture() {
    reg->set_trace_sink(std::make_shared<trace::InMemoryTraceSink>(sink));
    reg->register_tool(echo("read"));
    reg->register_tool(echo("batch"));
  }
  // Blocks the test thread until the call is done. `stack` stands for the tools already running
  // around it, which is what the recursion guard looks at.
  ToolResult invoke(std::string name, json::Value args, std::vector<std::string> stack) {
    auto ctx = reg->context();
    ctx.invocation_stack = std::move(stack);
    return rt.block_on(invoker->invoke(ToolInvocation::nested(std::move(name), std::move(args)), ctx));
  }
};

TEST(RegistryToolInvoker, GuardsAndFailures) {
  InvokerFixture f;
  // "batch" is already on the stack, so the guard refuses before the registry is asked.
  auto refused = f.invoke("batch", {{"report_stack", true}}, {"batch"});
  EXPECT_EQ(refused.output, "recursive batch calls are not allowed");
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_TRUE(f.sink.events().empty());  // nothing ran

  // A different tool under "batch" is allowed, and the reported stack shows that the guard added
  // "read" to it.
  EXPECT_EQ(f.invoke("read", {{"report_stack", true}}, {"batch"}).output, "batch/read/");
  // The text lacks the "Tool execution error: " prefix, so the registry answers an unknown name
  // with a result and does not throw.
  EXPECT_EQ(f.invoke("nope", json::Value::object(), {}).output, "Unknown tool: nope");
  auto thrown = f.invoke("read", {{"throw", "boom"}}, {});
  EXPECT_EQ(thrown.output, "Tool execution error: boom");
  EXPECT_EQ(thrown.exit_code, 1);
  EXPECT_FALSE(thrown.metadata);

  // The names come back sorted, although "read" was registered first.
  EXPECT_EQ(f.invoker->available_tools(), (std::vector<std::string>{"batch", "read"}));
  // No value for an unknown tool, against default capabilities for a known one.
  EXPECT_FALSE(f.invoker->capabilities("nope", {}));
  EXPECT_EQ(f.invoker->capabilities("read", {}), ToolCapabilities{});
}

// Ignores its token and Asio's cancellation alike, and finishes only when
// the clock reaches ten seconds.
class StubbornTool : public Tool {
 public:
  StubbornTool(std::shared_ptr<async::Clock> clock, std::shared_ptr<std::atomic<int>> live)
      : clock_(std::move(clock)), live_(std::move(live)) {}
  std::string name() const override { return "stubborn"; }
  std::string description() const override { return ""; }
  json::Value parameters() const override { return {{"type", "object"}}; }
  boost::asio::awaitable<ToolOutput> execute(json::Value, ToolContext) const override {
    return run(clock_, live_);
  }

 private:
  // Static, with the clock and counter as parameters, so the coroutine frame owns its shares and
  // needs nothing from the tool object.
  static boost::asio::awaitable<ToolOutput> run(std::shared_ptr<async::Clock> clock,
                                                std::shared_ptr<std::atomic<int>> live) {
    // The filter maps every cancellation type to none, so the awaits below cannot be cut short
    // through Asio.
    co_await boost::asio::this_coro::reset_cancellation_state(
        [](boost::asio::cancellation_type) { return boost::asio::cancellation_type::none; });
    ++*live;
    co_await clock->sleep(10s);
    // A few more turns after waking, so a race that did not wait would see it live.
    auto ex = co_await boost::asio::this_coro::executor;
    for (int i = 0; i < 3; ++i) co_await boost::asio::post(ex, boost::asio::use_awaitable);
    // Reached only by running to the end; a frame destroyed while it slept would leave the count
    // at 1.
    --*live;
    co_return ToolOutput::success_with("late");
  }
  std::shared_ptr<async::Clock> clock_;
  std::shared_ptr<std::atomic<int>> live_;
};

// The outcome of a race along with the number of stubborn tools still running when it returned.
struct RaceRun {
  ExecutionRaceWinner winner;
  std::optional<ToolResult> value;
  int live_at_return;
};

boost::asio::awaitable<RaceRun> race(std::shared_ptr<ToolRegistry> reg, std::string name, ToolContext ctx,
                                     async::CancellationToken caller,
                                     std::optional<ExecutionDeadline> deadline,
                                     std::shared_ptr<std::atomic<int>> live) {
  // Copied before the context is moved away, since the race needs the token that the execution
  // listens to.
  auto token = ctx.cancellation;
  auto execution = reg->execute_with_context(std::move(name), json::Value::object(), std::move(ctx));
  auto raced = race_execution(std::move(execution), std::move(caller), std::move(token), std::move(deadline));
  auto outcome = co_await std::move(raced);
  // The counter is read right after the race returns, before the test thread can do anything more.
  RaceRun run{outcome.winner, std::move(outcome.value), live->load()};
  co_return run;
}

TEST(ExecutionRace, TimerBeatsAStubbornToolWhichIsStillAwaited) {
  InvokerFixture f;
  auto clock = std::make_shared<async::ManualClock>();
  auto live = std::make_shared<std::atomic<int>>(0);
  f.reg->register_tool(std::make_shared<StubbornTool>(clock, live));

  async::CancellationToken caller;
  // A child token, so the race can stop the execution without cancelling the caller, which the end
  // of the test checks.
  auto ctx = f.reg->context().with_cancellation(caller.child_token());
  std::promise<void> cancelled;
  auto registration = ctx.cancellation.on_cancel([&] { cancelled.set_value(); });
  auto handle = f.rt.spawn(race(f.reg, "stubborn", ctx, caller, ExecutionDeadline{clock, 5s}, live));

  // Both sleeps must be registered before the clock moves; otherwise a late one would count from
  // the advanced time.
  ASSERT_TRUE(clock->wait_for_sleepers(2));  // the tool and the race's timer
  // At 5 s the race's timer is due while the tool, asleep until 10 s, is not.
  clock->advance(5s);
  cancelled.get_future().wait();  // the timer won and the execution was told to stop
  // The timer has won, yet the race has to wait for the tool, and the manual clock keeps that tool
  // asleep.
  EXPECT_FALSE(handle.is_finished());
  // Brings the clock to 10 s, which wakes the tool and lets the race return.
  clock->advance(5s);
  auto run = f.rt.block_on(handle.join());
  EXPECT_EQ(run.winner, ExecutionRaceWinner::Timer);
  // The tool did return "late", but a lost race drops the value.
  EXPECT_FALSE(run.value);
  EXPECT_EQ(run.live_at_return, 0);
  EXPECT_FALSE(caller.is_cancelled());
  // The late result is nobody's: no trace of it.
  EXPECT_TRUE(f.sink.events().empty());
}

TEST(ExecutionRace, FinishedExecutionWins) {
  InvokerFixture f;
  // Never advanced, so the deadline cannot pass and the execution must win.
  auto clock = std::make_shared<async::ManualClock>();
  auto live = std::make_shared<std::atomic<int>>(0);

  async::CancellationToken caller;
  auto done = f.rt.block_on(race(f.reg, "read", f.reg->context().with_cancellation(caller.child_token()),
                                 caller, ExecutionDeadline{clock, 5s}, live));
  EXPECT_EQ(done.winner, ExecutionRaceWinner::Execution);
  ASSERT_TRUE(done.value);
  EXPECT_EQ(done.value->exit_code, 0);
}

// Stops when its token is cancelled; tells the test when it has started.
class PoliteTool : public Tool {
 public:
  explicit PoliteTool(std::shared_ptr<std::promise<void>> started) : started_(std::move(started)) {}
  std::string name() const override { return "polite"; }
  std::string description() const override { return ""; }
  json::Value parameters() const override { return {{"type", "object"}}; }
  boost::asio::awaitable<ToolOutput> execute(json::Value, ToolContext context) const override {
    return run(started_, context.cancellation);
  }

 private:
  static boost::asio::awaitable<ToolOutput> run(std::shared_ptr<std::promise<void>> started,
                                                async::CancellationToken token) {
    // A promise can be set once, so each instance serves a single execution.
    started->set_value();
    co_await token.cancelled();
    co_return ToolOutput::error("stopped");
  }
  std::shared_ptr<std::promise<void>> started_;
};

TEST(ExecutionRace, CancellationWhileRunning) {
  InvokerFixture f;
  auto live = std::make_shared<std::atomic<int>>(0);
  auto started = std::make_shared<std::promise<void>>();
  f.reg->register_tool(std::make_shared<PoliteTool>(started));
  async::CancellationToken caller;
  // The execution's own token, so only the race passes the cancellation on.
  auto handle =
      f.rt.spawn(race(f.reg, "polite", f.reg->context().with_cancellation(async::CancellationToken()), caller,
                      std::nullopt, live));
  // Cancelling before the tool has started would test a different case.
  started->get_future().wait();
  caller.cancel();
  auto run = f.rt.block_on(handle.join());
  EXPECT_EQ(run.winner, ExecutionRaceWinner::Cancellation);
  // The tool answers the cancellation with an error result, which the race does not hand over.
  EXPECT_FALSE(run.value);
  EXPECT_TRUE(f.sink.events().empty());
}

}  // namespace
}  // namespace nyx::tools
