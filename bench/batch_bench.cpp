// 32 reads of the workspace in one batch call against the same 32 reads made
// one after another through the executor, on a runtime of 8 workers. Each
// file fills the read tool's window of 2,000 lines; the reads qualify for
// width 8, so the batch runs them in about four waves, then caps its joined
// output as every large output is capped.
//
// Prints "BENCH batch_32_reads <batch ms> <sequential ms> ms(lower-better)
// <ratio>"; the target is a ratio of at most 0.25 on 8 cores.

#include <cstdio>
#include <memory>
#include <string>

#include "async/runtime.hpp"
#include "bench/best_time.hpp"
#include "core/tools/tool_executor.hpp"
#include "testing/temp_dir.hpp"

namespace {

using nyx::json::Value;
using nyx::tools::ToolContext;
using nyx::tools::ToolExecutor;

constexpr int kFiles = 32;
constexpr int kLines = 2000;

std::string file_name(int i) { return "src/file" + std::to_string(i) + ".txt"; }

boost::asio::awaitable<int> sequential(std::shared_ptr<ToolExecutor> executor, ToolContext ctx) {
  int failures = 0;
  for (int i = 0; i < kFiles; ++i) {
    auto run = executor->execute_with_context("read", Value{{"file_path", file_name(i)}}, ctx);
    failures += (co_await std::move(run)).exit_code;
  }
  co_return failures;
}

boost::asio::awaitable<int> batched(std::shared_ptr<ToolExecutor> executor, ToolContext ctx) {
  Value calls = Value::array();
  for (int i = 0; i < kFiles; ++i)
    calls.push_back({{"tool", "read"}, {"args", {{"file_path", file_name(i)}}}});
  auto run = executor->execute_with_context("batch", Value{{"invocations", calls}}, ctx);
  auto r = co_await std::move(run);
  const bool all =
      r.metadata && (*r.metadata)["success_count"] == kFiles && (*r.metadata)["applied_concurrency"] == 8;
  co_return r.exit_code + (all ? 0 : 1);
}

}  // namespace

int main() {
  nyx::testing::TempDir dir("nyx-batch-bench");
  std::string text;
  for (int line = 0; line < kLines; ++line)
    text += "line " + std::to_string(line) + " of a file the agent reads\n";
  for (int i = 0; i < kFiles; ++i) dir.write(file_name(i), text);

  nyx::async::Runtime rt({.worker_threads = 8});
  auto executor = ToolExecutor::create(dir.path().string());
  const ToolContext ctx = executor->registry()->context();
  if (rt.block_on(sequential(executor, ctx)) != 0 || rt.block_on(batched(executor, ctx)) != 0) {
    std::fprintf(stderr, "a read failed or the batch ran narrower than 8\n");
    return 1;
  }
  constexpr int kRuns = 30;
  const double serial_ms = nyx::bench::best_ms(kRuns, [&] { rt.block_on(sequential(executor, ctx)); });
  const double batch_ms = nyx::bench::best_ms(kRuns, [&] { rt.block_on(batched(executor, ctx)); });
  std::printf("BENCH batch_32_reads %.3f %.3f ms(lower-better) %.3f\n", batch_ms, serial_ms,
              batch_ms / serial_ms);
}
