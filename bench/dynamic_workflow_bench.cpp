// A dynamic workflow of sequential steps through the dynamic_workflow tool,
// with the real program tool and the local file store: every workflow turn
// and every step is one program run, each handed the whole history so far.
// The peer runs the same script as plain program calls, as many as the
// workflow made, with a small input and no engine, store or replay checks.
// Sizes 10, 20 and 40 steps show how the cost grows with the log.
//
// Prints "BENCH dynamic_workflow_<steps>_steps <ours> <peer> ms <ratio>", the
// wall time of one whole run (best of 3), and a line with the number of
// program runs and the cost per run.

#include <atomic>
#include <cstdio>
#include <memory>
#include <string>

#include <fmt/format.h>

#include "async/runtime.hpp"
#include "bench/best_time.hpp"
#include "core/dynamic_workflow/dynamic_workflow_tool.hpp"
#include "core/tools/registry_tool_invoker.hpp"
#include "core/tools/tool_executor.hpp"
#include "testing/temp_dir.hpp"

using namespace nyx;

namespace {

constexpr const char* kSource =
    "async function run(ctx, inputs) {\n"
    "  if (inputs.kind === 'step') return {n: inputs.input.n};\n"
    "  const done = Object.keys(inputs.step_outputs).length;\n"
    "  if (done === inputs.input.steps) return {type: 'complete', output: done};\n"
    "  return {type: 'schedule_step', step_id: 'step-' + done, step_name: 'work', input: {n: done}};\n"
    "}";

// Counts the program runs it passes on.
class CountingInvoker final : public tools::ToolInvoker {
 public:
  explicit CountingInvoker(std::shared_ptr<tools::ToolInvoker> inner) : inner_(std::move(inner)) {}
  boost::asio::awaitable<tools::ToolResult> invoke(tools::ToolInvocation invocation,
                                                   tools::ToolContext context) const override {
    if (invocation.tool_name == "program") runs.fetch_add(1);
    return inner_->invoke(std::move(invocation), std::move(context));
  }
  std::vector<std::string> available_tools() const override { return inner_->available_tools(); }
  std::optional<tools::ToolCapabilities> capabilities(std::string_view name,
                                                      const json::Value& arguments) const override {
    return inner_->capabilities(name, arguments);
  }
  mutable std::atomic<std::size_t> runs{0};

 private:
  std::shared_ptr<tools::ToolInvoker> inner_;
};

}  // namespace

int main() {
  async::Runtime rt(async::Runtime::Options{.worker_threads = 2, .blocking_threads = 2});
  for (const int steps : {10, 20, 40}) {
    testing::TempDir dir;
    auto executor = tools::ToolExecutor::create(dir.path().string());
    auto tool = std::make_shared<dynamic_workflow::DynamicWorkflowTool>(executor->registry());
    auto counter = std::make_shared<CountingInvoker>(tools::registry_tool_invoker(executor->registry()));
    auto context = tools::ToolContext::create(dir.path()).with_tool_invoker(counter);
    int round = 0;
    std::size_t runs = 0;
    const double ours = bench::best_ms(3, [&] {
      counter->runs = 0;
      const auto out = rt.block_on(tool->execute(
          {{"source", kSource}, {"run_id", fmt::format("bench-{}", round++)}, {"input", {{"steps", steps}}}},
          context));
      if (!out.success) std::fprintf(stderr, "run failed: %s\n", out.content.c_str());
      runs = counter->runs.load();
    });
    // The same number of program runs with a small payload: the script
    // work alone, without the history a workflow pass is handed.
    const double peer = bench::best_ms(3, [&] {
      for (std::size_t i = 0; i < runs; ++i) {
        rt.block_on(counter->invoke(
            tools::ToolInvocation::nested(
                "program",
                {{"type", "script"},
                 {"language", "javascript"},
                 {"source", kSource},
                 {"inputs",
                  {{"kind", "step"}, {"input", {{"n", 1}}}, {"step_outputs", json::Value::object()}}}}),
            context));
      }
    });
    std::printf("BENCH dynamic_workflow_%d_steps %.1f %.1f ms %.2f\n", steps, ours, peer, ours / peer);
    std::printf("# dynamic_workflow_%d_steps: %zu program runs, %.2f ms per run\n", steps, runs,
                ours / static_cast<double>(runs));
    std::fflush(stdout);
  }
  return 0;
}
