// One `read` tool call through the session's lane queue against the same call
// made directly: the road the invoker takes with and without a queue (the
// command, its lane, the scheduler, the outcome forwarding). A small file, so
// the queue's share shows.
//
// Prints "BENCH queued_read_overhead <queued - direct> 50.00 us/call(lower-better) <ratio>":
// the second column is the target the queue's added cost must stay under;
// beside it, the process's wake-ups (voluntary context switches) per call.

#include <cstdio>
#include <memory>
#include <string>

#include "async/runtime.hpp"
#include "bench/best_time.hpp"
#include "bench/process_usage.hpp"
#include "core/agent/agent_loop.hpp"
#include "core/agent/queued_or_direct_execution.hpp"
#include "core/queue/session_lane_queue.hpp"
#include "core/tools/tool_executor.hpp"
#include "testing/temp_dir.hpp"

namespace {

nyx::async::Awaitable<int> calls(std::shared_ptr<const nyx::agent::AgentLoop> loop,
                                 nyx::tools::ToolContext ctx, int n) {
  int failures = 0;
  for (int i = 0; i < n; ++i) {
    auto run =
        nyx::agent::execute_tool_queued_or_direct_inner(loop, "read", {{"file_path", "notes.md"}}, ctx);
    auto outcome = co_await std::move(run);
    const auto* r = std::get_if<nyx::tools::ToolResult>(&outcome);
    if (!r || r->exit_code != 0) ++failures;
  }
  co_return failures;
}

}  // namespace

int main() {
  nyx::testing::TempDir dir("nyx-queued-bench");
  dir.write("notes.md", "alpha\nbeta\ngamma\n");
  nyx::async::Runtime rt({.worker_threads = 2});
  auto direct = std::make_shared<nyx::agent::AgentLoop>();
  direct->tool_executor = nyx::tools::ToolExecutor::create(dir.path().string());
  auto queued = std::make_shared<nyx::agent::AgentLoop>(*direct);
  queued->command_queue = std::make_shared<nyx::queue::SessionLaneQueue>(
      "bench", nyx::queue::SessionQueueConfig{}, nyx::async::broadcast::channel<nyx::events::AgentEvent>(16),
      nullptr);
  rt.block_on(queued->command_queue->start());
  const auto ctx = nyx::tools::ToolContext::create(dir.path());

  constexpr int kCalls = 5000;
  constexpr int kRuns = 5;
  int failures = rt.block_on(calls(direct, ctx, 200)) + rt.block_on(calls(queued, ctx, 200));
  // Beside the best time: the process's CPU and wake-ups per call over all runs.
  struct PerCall {
    double us, cpu_us, wakeups;
  };
  auto measure = [&](const std::shared_ptr<nyx::agent::AgentLoop>& loop) {
    const auto cpu = nyx::bench::cpu_us();
    const auto switches = nyx::bench::voluntary_switches();
    const double us =
        nyx::bench::best_seconds(kRuns, [&] { failures += rt.block_on(calls(loop, ctx, kCalls)); }) * 1e6 /
        kCalls;
    const double n = kRuns * kCalls;
    return PerCall{us, static_cast<double>(nyx::bench::cpu_us() - cpu) / n,
                   static_cast<double>(nyx::bench::voluntary_switches() - switches) / n};
  };
  const PerCall direct_call = measure(direct);
  const PerCall queued_call = measure(queued);
  if (failures != 0) return 1;
  queued->command_queue->shutdown();
  rt.block_on(queued->command_queue->drain());
  std::printf(
      "# direct %.2f us/call (CPU %.2f us, %.2f wake-ups), queued %.2f us/call (CPU %.2f us, %.2f "
      "wake-ups)\n",
      direct_call.us, direct_call.cpu_us, direct_call.wakeups, queued_call.us, queued_call.cpu_us,
      queued_call.wakeups);
  const double added = queued_call.us - direct_call.us;
  std::printf("BENCH queued_read_overhead %.2f 50.00 us/call(lower-better) %.3f\n", added, added / 50.0);
  return 0;
}
