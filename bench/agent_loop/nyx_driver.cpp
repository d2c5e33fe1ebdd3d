// Our driver of the agent-loop benchmark: the loop with its OpenAI-compatible
// client, streamed (a run with an event channel streams), against the
// scripted chat server of run.mjs.
//
//   agent_loop_nyx_driver --base-url URL --turns N
//
// prints one line of JSON: {"turns": tool calls run, "us_per_turn": CPU
// microseconds of this process (user + system) per turn over the
// conversation only, "answer": the final text}.

#include <sys/resource.h>

#include <atomic>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>
#include <boost/asio/this_coro.hpp>

#include "async/runtime.hpp"
#include "async/task.hpp"
#include "base/json/value.hpp"
#include "core/agent/agent_loop.hpp"
#include "core/agent/execution_mode.hpp"
#include "core/agent/invocation_context.hpp"
#include "core/llm/openai/client.hpp"
#include "core/permissions/permission_checker.hpp"
#include "core/tools/tool.hpp"
#include "core/tools/tool_context.hpp"
#include "core/tools/tool_executor.hpp"
#include "testing/allow_all_permissions.hpp"

namespace {

using namespace nyx;

// The same words as the Node drivers (driver_run.mjs).
constexpr std::string_view kPrompt =
    "Call the tool noop with {\"turn\": n} for n = 1, 2, ... until told to stop, then answer.";
constexpr std::string_view kInstructions = "You drive a scripted benchmark conversation.";

// Answers "ok <turn>", the text the server looks for in each tool result.
class NoopTool final : public tools::Tool {
 public:
  std::string name() const override { return "noop"; }
  std::string description() const override { return "Does nothing; returns \"ok <turn>\"."; }
  json::Value parameters() const override {
    return {{"type", "object"}, {"properties", {{"turn", {{"type", "number"}}}}}, {"required", {"turn"}}};
  }
  boost::asio::awaitable<tools::ToolOutput> execute(json::Value args, tools::ToolContext) const override {
    runs->fetch_add(1, std::memory_order_relaxed);
    co_return tools::ToolOutput::success_with(fmt::format("ok {}", args.value("turn", 0)));
  }
  std::shared_ptr<std::atomic<std::uint64_t>> runs = std::make_shared<std::atomic<std::uint64_t>>(0);
};

struct Options {
  std::string base_url;
  std::uint64_t turns = 0;
  // "loop": execute_loop directly; "invocation": the run entry with planning
  // Disabled, which a run of the host takes.
  std::string entry = "loop";
};

Options parse_args(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--base-url" && i + 1 < argc) {
      o.base_url = argv[++i];
    } else if (arg == "--turns" && i + 1 < argc) {
      const std::string_view v = argv[++i];
      const auto [end, error] = std::from_chars(v.data(), v.data() + v.size(), o.turns);
      if (error != std::errc{} || end != v.data() + v.size()) throw std::invalid_argument("bad --turns");
    } else if (arg == "--entry" && i + 1 < argc) {
      o.entry = argv[++i];
      if (o.entry != "loop" && o.entry != "invocation") throw std::invalid_argument("bad --entry");
    } else {
      throw std::invalid_argument(fmt::format("unknown argument \"{}\"", arg));
    }
  }
  if (o.base_url.empty() || o.turns == 0) throw std::invalid_argument("usage: --base-url URL --turns N");
  return o;
}

std::int64_t cpu_us() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  const auto us = [](const timeval& t) { return std::int64_t{t.tv_sec} * 1'000'000 + t.tv_usec; };
  return us(u.ru_utime) + us(u.ru_stime);
}

// Reads the run's events until the loop lets go of the channel.
async::Awaitable<std::uint64_t> drain(async::mpsc::Receiver<events::AgentEvent> rx) {
  std::uint64_t n = 0;
  while (auto event = co_await rx.recv()) ++n;
  co_return n;
}

// The run with a reader of its events beside it, as a host that forwards a
// run's events would have: the reader shares the run's task.
async::Awaitable<agent::AgentResult> converse(std::shared_ptr<const agent::AgentLoop> loop,
                                              bool through_entry) {
  auto [tx, rx] = async::mpsc::channel<events::AgentEvent>(256);
  const async::Executor strand = co_await boost::asio::this_coro::executor;
  auto reader = async::spawn(strand, drain(std::move(rx)));
  agent::AgentResult result;
  if (through_entry) {
    agent::InvocationContext invocation =
        loop->invocation_context("bench-run", std::nullopt, std::move(tx), {});
    auto run = agent::execute_with_invocation(*loop, {}, std::string(kPrompt), std::move(invocation));
    result = co_await std::move(run);
  } else {
    auto run =
        loop->execute_loop({}, std::string(kPrompt), std::nullopt, std::move(tx), {}, std::nullopt, true);
    result = co_await std::move(run);
  }
  (void)co_await reader.join();
  co_return result;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  try {
    options = parse_args(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "agent_loop_nyx_driver: %s\n", e.what());
    return 2;
  }
  try {
    async::Runtime rt({.worker_threads = 2});
    auto client = std::make_shared<llm::openai::OpenAiClient>("bench", "bench-model");
    client->with_base_url(options.base_url + "/v1");
    auto noop = std::make_shared<NoopTool>();
    const auto workspace = std::filesystem::current_path();
    auto executor = tools::ToolExecutor::create(workspace.string());
    executor->register_dynamic_tool(noop);

    agent::AgentLoop loop;
    loop.llm_client = client;
    loop.tool_executor = executor;
    loop.tool_context = std::make_shared<const tools::ToolContext>(tools::ToolContext::create(workspace));
    loop.config.tools = {noop->definition()};
    loop.config.max_tool_rounds = options.turns + 1;
    loop.config.permission_checker = std::make_shared<nyx::testing::AllowAllPermissions>();
    loop.config.prompt_slots.role = std::string(kInstructions);
    loop.config.planning_mode = prompts::PlanningMode::Disabled;  // only read by the run entry

    const std::int64_t before = cpu_us();
    agent::AgentResult result = rt.block_on(
        converse(std::make_shared<const agent::AgentLoop>(std::move(loop)), options.entry == "invocation"));
    const std::int64_t used = cpu_us() - before;

    json::OrderedValue report = {
        {"turns", noop->runs->load()},
        {"us_per_turn", static_cast<double>(used) / static_cast<double>(options.turns)},
        {"answer", result.text}};
    std::printf("%s\n", report.dump().c_str());
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "agent_loop_nyx_driver: %s\n", e.what());
    return 1;
  }
}
