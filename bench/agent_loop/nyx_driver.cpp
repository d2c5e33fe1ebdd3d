// Our driver of the agent-loop benchmark: the loop with its OpenAI-compatible
// client, streamed (a run with an event channel streams), against the
// scripted chat server of run.mjs; each turn reads line t of "turns.txt" in a
// fresh workspace with the built-in tool "read", as the other drivers do.
//
//   agent_loop_nyx_driver --base-url URL --turns N
//
// prints one line of JSON: {"turns": tool calls run, "us_per_turn": CPU
// microseconds of this process (user + system) per turn over the
// conversation only, "wakeups_per_turn": voluntary context switches of the
// process per turn, "answer": the final text}.

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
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
#include "bench/process_usage.hpp"
#include "core/agent/agent_loop.hpp"
#include "core/agent/execution_mode.hpp"
#include "core/agent/invocation_context.hpp"
#include "core/llm/openai/client.hpp"
#include "core/permissions/permission_checker.hpp"
#include "core/tools/tool.hpp"
#include "core/tools/tool_context.hpp"
#include "core/tools/tool_executor.hpp"
#include "testing/allow_all_permissions.hpp"
#include "testing/temp_dir.hpp"

namespace {

using namespace nyx;

// The same words as the Node drivers (driver_run.mjs).
constexpr std::string_view kPrompt =
    "Call the tool read on turns.txt with offset n - 1 and limit 1 for n = 1, 2, ... until told to stop, "
    "then answer.";
constexpr std::string_view kInstructions = "You drive a scripted benchmark conversation.";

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

struct Usage {
  std::int64_t cpu_us = 0;
  std::int64_t voluntary_switches = 0;
};

Usage usage() { return {nyx::bench::cpu_us(), nyx::bench::voluntary_switches()}; }

// Reads the run's events until the loop lets go of the channel: the reads
// that ended, so a run that stops early shows it.
async::Awaitable<std::uint64_t> drain(async::mpsc::Receiver<events::AgentEvent> rx) {
  std::uint64_t reads = 0;
  while (auto event = co_await rx.recv()) {
    if (const auto* end = event->get_if<events::ToolEnd>(); end && end->name == "read") ++reads;
  }
  co_return reads;
}

// The run with a reader of its events beside it, as a host that forwards a
// run's events would have: the reader shares the run's task.
async::Awaitable<std::pair<agent::AgentResult, std::uint64_t>> converse(
    std::shared_ptr<const agent::AgentLoop> loop, bool through_entry) {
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
  const std::uint64_t reads = co_await reader.join();
  co_return std::pair{std::move(result), reads};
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
    nyx::testing::TempDir dir("agent-loop-");
    std::string lines;
    for (std::uint64_t t = 1; t <= options.turns; ++t) lines += fmt::format("ok {}\n", t);
    dir.write("turns.txt", lines);
    const std::filesystem::path workspace = dir.path();
    auto executor = tools::ToolExecutor::create(workspace.string());
    const auto read = executor->registry()->get("read");
    if (!read) throw std::runtime_error("no built-in tool \"read\"");

    agent::AgentLoop loop;
    loop.llm_client = client;
    loop.tool_executor = executor;
    loop.tool_context = std::make_shared<const tools::ToolContext>(tools::ToolContext::create(workspace));
    loop.config.tools = {read->definition()};
    loop.config.max_tool_rounds = options.turns + 1;
    loop.config.permission_checker = std::make_shared<nyx::testing::AllowAllPermissions>();
    loop.config.prompt_slots.role = std::string(kInstructions);
    loop.config.planning_mode = prompts::PlanningMode::Disabled;  // only read by the run entry

    const Usage before = usage();
    auto [result, reads] = rt.block_on(
        converse(std::make_shared<const agent::AgentLoop>(std::move(loop)), options.entry == "invocation"));
    const Usage after = usage();

    const auto per_turn = [&](std::int64_t n) {
      return static_cast<double>(n) / static_cast<double>(options.turns);
    };
    json::OrderedValue report = {
        {"turns", reads},
        {"us_per_turn", per_turn(after.cpu_us - before.cpu_us)},
        {"wakeups_per_turn", per_turn(after.voluntary_switches - before.voluntary_switches)},
        {"answer", result.text}};
    std::printf("%s\n", report.dump().c_str());
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "agent_loop_nyx_driver: %s\n", e.what());
    return 1;
  }
}
