// The program tool against its peers, in the same run:
//   - program_trivial: a program that returns at once, called through the
//     tool executor (engine, prelude, run, result): p50 and p99, next to the
//     npm package quickjs-emscripten running the same program text in Node
//     (engine start to result), and a bare QuickJS loop of our own as the
//     floor (runtime, context, evaluation of the same text, jobs, release);
//   - program_20_reads: a program making 20 parallel ctx.read calls, next to
//     the npm peer answering the same host calls from the same files, and
//     next to 20 direct read calls through the tool executor;
//   - program_nested_call: what one nested read costs above a direct read,
//     from 20 sequential reads inside a program against 20 sequential direct
//     reads, the trivial program's time taken off.
//
// Prints:
//   BENCH program_trivial_p50 <ours> <npm peer> ms(lower-better) <ours/peer>
//   BENCH program_trivial_p99 <ours> <npm peer> ms(lower-better) <ours/peer>
//   BENCH program_trivial_floor <ours p50> <bare loop p50> ms(lower-better) <ours/floor>
//   BENCH program_20_reads <ours p50> <npm peer p50> ms(lower-better) <ours/peer>
//   BENCH program_20_reads_direct <ours p50> <20 direct reads p50> ms(lower-better) <ours/direct>
//   BENCH program_nested_call <nested read> <direct read> us(lower-better) <nested/direct>
// The peer needs the npm packages installed (`npm install`).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <quickjs.h>

#include "async/runtime.hpp"
#include "async/task.hpp"
#include "base/json/parser.hpp"
#include "base/json/value.hpp"
#include "core/tools/program/quickjs_engine.hpp"
#include "core/tools/program/script_prelude.hpp"
#include "core/tools/program/script_source.hpp"
#include "core/tools/tool_executor.hpp"
#include "core/tools/tool_registry.hpp"
#include "testing/command.hpp"
#include "testing/temp_dir.hpp"

namespace {

using nyx::json::Value;
using Clock = std::chrono::steady_clock;

const std::filesystem::path kBenchDir = std::filesystem::path(__FILE__).parent_path();
constexpr int kRuns = 300;
constexpr int kReads = 20;

const char* kTrivial = "async function run(ctx, inputs) { return { summary: 'ok', n: inputs.n + 1 }; }";
const char* kParallelReads =
    "async function run(ctx) {\n"
    "  const rs = await Promise.all(Array.from({ length: 20 }, (_, i) => ctx.read('f' + i + '.txt')));\n"
    "  return { n: rs.length, bytes: rs.reduce((a, r) => a + r.output.length, 0) };\n"
    "}";
const char* kSequentialReads =
    "async function run(ctx) {\n"
    "  let bytes = 0;\n"
    "  for (let i = 0; i < 20; i++) bytes += (await ctx.read('f' + i + '.txt')).output.length;\n"
    "  return { bytes };\n"
    "}";

struct Percentiles {
  double p50;
  double p99;
};

template <class F>
Percentiles measure(int runs, F&& once) {
  for (int i = 0; i < std::min(runs, 10); ++i) once();
  std::vector<double> ms;
  ms.reserve(runs);
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    once();
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::sort(ms.begin(), ms.end());
  const auto at = [&](int p) { return ms[std::min<std::size_t>(ms.size() - 1, ms.size() * p / 100)]; };
  return {at(50), at(99)};
}

// The program text the engine evaluates for `source` with `inputs`.
std::string program_text(const char* source, const Value& inputs) {
  return nyx::tools::program::script_prelude(inputs) + "\n" +
         nyx::tools::program::script_source_with_host_entrypoint(source);
}

JSValue no_host(JSContext* ctx, JSValueConst, int, JSValueConst*) { return JS_UNDEFINED; }

// The floor: the engine alone doing what a trivial run needs of it.
void bare_run(const std::string& program) {
  JSRuntime* rt = JS_NewRuntime();
  JS_SetMemoryLimit(rt, nyx::tools::program::QuickJsEngine::kMemoryLimit);
  JS_SetMaxStackSize(rt, nyx::tools::program::QuickJsEngine::kMaxStackSize);
  JSContext* ctx = JS_NewContext(rt);
  JSValue global = JS_GetGlobalObject(ctx);
  JS_SetPropertyStr(ctx, global, "__nyxHostTool", JS_NewCFunction(ctx, no_host, "__nyxHostTool", 2));
  JS_FreeValue(ctx, global);
  JSValue result = JS_Eval(ctx, program.data(), program.size(), "<program>", JS_EVAL_TYPE_GLOBAL);
  if (JS_IsException(result)) std::abort();
  JSContext* job = nullptr;
  while (JS_ExecutePendingJob(rt, &job) > 0) {
  }
  JS_FreeValue(ctx, result);
  JS_FreeContext(ctx);
  JS_FreeRuntime(rt);
}

void check(const nyx::tools::ToolResult& result) {
  if (result.exit_code != 0) {
    std::fprintf(stderr, "program_bench: %s failed: %s\n", result.name.c_str(), result.output.c_str());
    std::abort();
  }
}

}  // namespace

int main() {
  nyx::testing::TempDir dir;
  for (int i = 0; i < kReads; ++i) {
    std::ofstream(dir.path() / ("f" + std::to_string(i) + ".txt")) << std::string(1000, 'a' + i % 26) << "\n";
  }
  nyx::async::Runtime rt({.worker_threads = 4});
  auto executor = nyx::tools::ToolExecutor::create(dir.path().string());
  const auto context = executor->registry()->context();
  const auto program = [&](const char* source, Value inputs) {
    Value args = {{"type", "script"}, {"source", source}, {"inputs", std::move(inputs)}};
    check(rt.block_on(executor->execute_with_context("program", args, context)));
  };
  const auto direct_reads = [&](bool parallel) {
    rt.block_on([&]() -> nyx::async::Awaitable<void> {
      std::vector<nyx::async::JoinHandle<nyx::tools::ToolResult>> calls;
      for (int i = 0; i < kReads; ++i) {
        auto call = executor->execute_with_context("read", {{"file_path", "f" + std::to_string(i) + ".txt"}},
                                                   context);
        if (parallel) {
          calls.push_back(nyx::async::spawn(std::move(call)));
        } else {
          check(co_await std::move(call));
        }
      }
      for (auto& c : calls) check(co_await c.join());
    }());
  };

  const Value inputs = {{"n", 1}};
  const Percentiles trivial = measure(kRuns, [&] { program(kTrivial, inputs); });
  const std::string trivial_text = program_text(kTrivial, inputs);
  const Percentiles floor = measure(kRuns, [&] { bare_run(trivial_text); });
  const Percentiles reads = measure(kRuns / 4, [&] { program(kParallelReads, Value::object()); });
  const Percentiles direct = measure(kRuns / 4, [&] { direct_reads(true); });
  const Percentiles sequential = measure(kRuns / 4, [&] { program(kSequentialReads, Value::object()); });
  const Percentiles direct_sequential = measure(kRuns / 4, [&] { direct_reads(false); });

  std::ofstream(dir.path() / "trivial.js") << trivial_text;
  std::ofstream(dir.path() / "reads20.js") << program_text(kParallelReads, Value::object());
  auto peer = nyx::testing::run_command(
      {"node", (kBenchDir / "program_peer.mjs").string(), dir.path().string(), std::to_string(kRuns)},
      {.cwd = kBenchDir.parent_path()});
  if (peer.exit_code != 0) {
    std::fprintf(stderr, "program_bench: the node peer failed (%d): %s\n", peer.exit_code, peer.err.c_str());
    return 1;
  }
  const Value timings = nyx::json::parse(peer.out);
  const double peer_p50 = timings["trivial"]["p50"].get<double>();
  const double peer_p99 = timings["trivial"]["p99"].get<double>();
  const double peer_reads = timings["reads"]["p50"].get<double>();

  const double nested_us = (sequential.p50 - trivial.p50) * 1e3 / kReads;
  const double direct_us = direct_sequential.p50 * 1e3 / kReads;
  std::printf("BENCH program_trivial_p50 %.3f %.3f ms(lower-better) %.2f\n", trivial.p50, peer_p50,
              trivial.p50 / peer_p50);
  std::printf("BENCH program_trivial_p99 %.3f %.3f ms(lower-better) %.2f\n", trivial.p99, peer_p99,
              trivial.p99 / peer_p99);
  std::printf("BENCH program_trivial_floor %.3f %.3f ms(lower-better) %.2f\n", trivial.p50, floor.p50,
              trivial.p50 / floor.p50);
  std::printf("BENCH program_20_reads %.3f %.3f ms(lower-better) %.2f\n", reads.p50, peer_reads,
              reads.p50 / peer_reads);
  std::printf("BENCH program_20_reads_direct %.3f %.3f ms(lower-better) %.2f\n", reads.p50, direct.p50,
              reads.p50 / direct.p50);
  std::printf("BENCH program_nested_call %.1f %.1f us(lower-better) %.2f\n", nested_us, direct_us,
              nested_us / direct_us);
  return 0;
}
