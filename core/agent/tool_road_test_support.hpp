#pragma once

// Test support for the tool-call road: a workspace with an executor, a manual
// clock, and tools that sleep on that clock (watching their token or not),
// stream deltas or fail.

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "async/clock.hpp"
#include "async/oneshot.hpp"
#include "async/runtime.hpp"
#include "async/select.hpp"
#include "core/permissions/permission_checker.hpp"
#include "core/queue/session_lane_queue.hpp"
#include "core/tools/fake_tool_test_support.hpp"
#include "core/tools/tool.hpp"
#include "core/tools/tool_executor.hpp"
#include "testing/allow_all_permissions.hpp"
#include "testing/temp_dir.hpp"

namespace nyx::agent::test {

// Sleeps "ms" (argument, default 2000) on the clock; with "watch_token" it
// also ends when its token fires. Counts its starts.
class SleeperTool final : public tools::Tool {
 public:
  SleeperTool(std::string name, std::shared_ptr<async::Clock> clock)
      : name_(std::move(name)), clock_(std::move(clock)) {}
  std::string name() const override { return name_; }
  std::string description() const override { return "sleeps"; }
  json::Value parameters() const override { return {{"type", "object"}}; }
  boost::asio::awaitable<tools::ToolOutput> execute(json::Value args,
                                                    tools::ToolContext context) const override {
    starts->fetch_add(1);
    auto clock = clock_;
    auto nap = clock->sleep(std::chrono::milliseconds(args.value("ms", 2000)));
    if (args.value("watch_token", false)) {
      auto stop = context.cancellation.cancelled();
      auto raced = async::select_biased(std::move(nap), std::move(stop));
      (void)co_await std::move(raced);
    } else {
      co_await std::move(nap);
    }
    co_return tools::ToolOutput::success_with("slept");
  }
  std::shared_ptr<std::atomic<int>> starts = std::make_shared<std::atomic<int>>(0);

 private:
  std::string name_;
  std::shared_ptr<async::Clock> clock_;
};

// Streams each element of "deltas" on its stream, then answers "streamed".
class StreamingTool final : public tools::Tool {
 public:
  std::string name() const override { return "stream"; }
  std::string description() const override { return "streams"; }
  json::Value parameters() const override { return {{"type", "object"}}; }
  boost::asio::awaitable<tools::ToolOutput> execute(json::Value args,
                                                    tools::ToolContext context) const override {
    if (context.stream_tx) {
      for (const auto& d : args.value("deltas", json::Value::array())) {
        auto send = context.stream_tx->send(tools::ToolStreamEvent{d.get<std::string>()});
        (void)co_await std::move(send);
      }
    }
    co_return tools::ToolOutput::success_with("streamed");
  }
};

// A lane queue whose behaviour the test picks: run the command on its lanes,
// answer with a fixed reply, keep the reply open forever, drop it, or never
// accept.
class ScriptedLaneQueue final : public queue::SessionLaneQueue {
 public:
  enum class Mode { Run, Reply, Hold, Drop, NeverAccept };
  ScriptedLaneQueue()
      : SessionLaneQueue("scripted", queue::SessionQueueConfig{},
                         async::broadcast::channel<events::AgentEvent>(4), nullptr) {}

  async::Awaitable<CallReceiver> submit_call_by_tool(
      std::string tool_name, std::unique_ptr<queue::SessionCommand> command) override {
    submitted.push_back(tool_name);
    submissions.fetch_add(1);
    submissions.notify_all();
    if (mode == Mode::Run) {
      co_await start();
      auto run = SessionLaneQueue::submit_call_by_tool(std::move(tool_name), std::move(command));
      co_return co_await std::move(run);
    }
    if (mode == Mode::NeverAccept) {
      async::CancellationToken never;
      co_await never.cancelled();
    }
    auto [tx, rx] = async::oneshot::channel<queue::CommandReply>();
    if (mode == Mode::Reply) tx.send(reply);
    if (mode == Mode::Hold) held.push_back(std::move(tx));
    co_return CallReceiver(std::move(rx));
  }
  // Every call goes through the scripted submission above.
  StartedCall start_call_by_tool(std::string tool_name,
                                 std::unique_ptr<queue::SessionCommand> command) override {
    return StartedCall(submit_call_by_tool(std::move(tool_name), std::move(command)));
  }

  Mode mode = Mode::Run;
  queue::CommandReply reply = json::Value::object();
  std::vector<std::string> submitted;  // read once the calls are done
  std::atomic<int> submissions{0};     // a test blocks on it with `submissions.wait(0)`
  std::vector<async::oneshot::Sender<queue::CommandReply>> held;
};

struct ToolRoadFixture {
  testing::TempDir dir;
  async::Runtime rt{{.worker_threads = 2}};
  std::shared_ptr<async::ManualClock> clock = std::make_shared<async::ManualClock>();
  std::shared_ptr<tools::ToolExecutor> executor = tools::ToolExecutor::create(dir.path().string());
  std::shared_ptr<SleeperTool> sleeper = std::make_shared<SleeperTool>("sleeper", clock);

  ToolRoadFixture() {
    executor->register_dynamic_tool(sleeper);
    executor->register_dynamic_tool(std::make_shared<StreamingTool>());
    executor->register_dynamic_tool(tools::test_support::echo("echo"));
  }
  tools::ToolContext context() const { return tools::ToolContext::create(dir.path()); }
  std::chrono::milliseconds elapsed_since(async::Clock::TimePoint start) const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(clock->now() - start);
  }
};

}  // namespace nyx::agent::test
