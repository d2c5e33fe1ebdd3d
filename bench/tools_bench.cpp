// One tool call through the registry as the loop makes it: argument
// validation against a 1 KB schema, then execute_with_context of a trivial
// tool; and the cap path of a tool printing 10 MB (cap, content hash,
// artifact put). One worker thread.
//
// Prints "BENCH <name> <ours> <target> <unit> <ours/target>": the second
// column is the target the call path must stay under.

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "async/runtime.hpp"
#include "core/tools/tool_registry.hpp"
#include "core/trace/in_memory_trace_sink.hpp"
#include "core/workspace/services.hpp"
#include "testing/temp_dir.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using nyx::json::Value;
using nyx::tools::Tool;
using nyx::tools::ToolContext;
using nyx::tools::ToolOutput;

// About 1 KB of schema text.
Value schema() {
  // The properties between them use string length, numeric range, enum, pattern, array size and
  // nested object rules, so a validation run meets many kinds of check, not just type tests.
  Value props = Value::object();
  props["file_path"] = {{"type", "string"}, {"minLength", 1}, {"description", "Path of the file to work on"}};
  props["content"] = {{"type", "string"}, {"maxLength", 65536}, {"description", "The text to write"}};
  props["offset"] = {{"type", "integer"}, {"minimum", 0}, {"description", "First line, counted from 0"}};
  props["limit"] = {
      {"type", "integer"}, {"minimum", 1}, {"maximum", 100000}, {"description", "Lines to read"}};
  props["mode"] = {{"enum", {"overwrite", "append", "create"}}, {"description", "How the text is written"}};
  props["tags"] = {{"type", "array"},
                   {"items", {{"type", "string"}, {"pattern", "^[a-z][a-z0-9_-]*$"}}},
                   {"maxItems", 16}};
  props["options"] = {
      {"type", "object"},
      {"properties", {{"dry_run", {{"type", "boolean"}}}, {"encoding", {{"type", "string"}}}}},
      {"additionalProperties", false}};
  return {{"type", "object"},
          {"properties", props},
          {"required", {"file_path", "content"}},
          {"additionalProperties", false},
          {"description",
           "Writes text to a file of the workspace, creating it when it does not exist yet, "
           "or appends to it; reports the bytes written."}};
}

// About 1 KB of arguments.
Value arguments() {
  // These values have to satisfy schema(), because a rejection counts as a failure and makes main
  // return 1 without a result. For example limit 200 lies within 1 to 100000, and "beta_2" matches
  // the tag pattern. The 900 characters of content make up most of the size.
  return {{"file_path", "src/module/component.cpp"},
          {"content", std::string(900, 'x')},
          {"offset", 0},
          {"limit", 200},
          {"mode", "overwrite"},
          {"tags", {"alpha", "beta_2"}},
          {"options", {{"dry_run", false}, {"encoding", "utf-8"}}}};
}

class Trivial : public Tool {
 public:
  Trivial(std::string name, std::size_t bytes) : name_(std::move(name)), bytes_(bytes) {}
  std::string name() const override { return name_; }
  std::string description() const override { return "bench"; }
  Value parameters() const override { return schema_; }
  boost::asio::awaitable<ToolOutput> execute(Value, ToolContext) const override {
    // The output string is built anew on each call, so allocating and filling it is part of the
    // measured time. For the 10 MB tool that means 10,000,000 bytes written per call before the
    // registry sees them.
    co_return ToolOutput::success_with(std::string(bytes_, 'o'));
  }

 private:
  std::string name_;
  std::size_t bytes_;
  // Built once per tool object; parameters() hands out copies of it.
  Value schema_ = schema();
};

// Runs n calls one after another and returns 0 when all went well. The registry and the name are
// taken by value, so the coroutine frame owns them for as long as it is suspended.
boost::asio::awaitable<int> calls(std::shared_ptr<nyx::tools::ToolRegistry> reg, std::string name, int n) {
  // Arguments and context are made once per run, so their cost is spread over n calls instead of
  // being paid in each.
  const Value args = arguments();
  const ToolContext ctx = reg->context();
  int failures = 0;
  for (int i = 0; i < n; ++i) {
    // A truthy result from the validation is counted as a failure, yet the call is still executed.
    if (reg->validate_arguments(name, args)) ++failures;
    auto run = reg->execute_with_context(name, args, ctx);
    auto r = co_await std::move(run);
    // Adds the exit code itself rather than one per failed call; main only compares the sum with
    // zero.
    failures += r.exit_code;
  }
  co_return failures;
}

}  // namespace

int main() {
  // Declared first and so destroyed last, after the registry and the runtime that use the
  // directory.
  nyx::testing::TempDir dir("nyx-tools-bench");
  nyx::async::Runtime rt({.worker_threads = 1});
  auto reg = nyx::tools::ToolRegistry::with_artifact_limits_and_workspace_services(
      dir.path(), 256, 16'777'216, nyx::workspace::WorkspaceServices::local(dir.path()));
  reg->register_tool(std::make_shared<Trivial>("write", 32));
  reg->register_tool(std::make_shared<Trivial>("cat", 10'000'000));
  // A bounded sink, as a session has.
  reg->set_trace_sink(
      std::make_shared<nyx::trace::InMemoryTraceSink>(nyx::trace::InMemoryTraceSink::with_max_events(8192)));
  std::fprintf(stderr, "# schema %zu bytes, arguments %zu bytes\n", nyx::json::to_string(schema()).size(),
               nyx::json::to_string(arguments()).size());

  constexpr int kWarm = 2000, kCalls = 200'000;
  // An untimed run first, so one-time costs of the call path stay out of the figure below.
  if (rt.block_on(calls(reg, "write", kWarm)) != 0) return 1;
  auto t0 = Clock::now();
  if (rt.block_on(calls(reg, "write", kCalls)) != 0) return 1;
  // Total time over the number of calls: 2 s for 200,000 calls is 10 us per call, printed as
  // 100000 calls/s and a ratio of 0.500.
  const double us = std::chrono::duration<double, std::micro>(Clock::now() - t0).count() / kCalls;
  std::printf("# %.0f calls/s\n", 1e6 / us);
  std::printf("BENCH tool_call_trivial_validated %.2f 20.00 us/call(lower-better) %.3f\n", us, us / 20.0);

  // Twenty calls already produce 200 MB of output, so far fewer are needed than for the trivial
  // tool.
  constexpr int kBig = 20;
  t0 = Clock::now();
  if (rt.block_on(calls(reg, "cat", kBig)) != 0) return 1;
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count() / kBig;
  std::printf("BENCH tool_call_cap_10mb %.2f 20.00 ms/call(lower-better) %.3f\n", ms, ms / 20.0);
  return 0;
}
