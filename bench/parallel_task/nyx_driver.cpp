// Our driver of the fan-out benchmark: the parallel_task tool with its
// executor and OpenAI-compatible client (children stream), against the
// scripted chat server of run.mjs.
//
//   parallel_task_nyx_driver --base-url URL --children N --rounds R
//
// prints one line of JSON: {"children": children run, "us_per_child": CPU
// microseconds of this process (user + system) per child over the measured
// rounds, "max_open": most child runs open at once, "width": the limit}.

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "async/broadcast.hpp"
#include "async/runtime.hpp"
#include "base/json/value.hpp"
#include "bench/process_usage.hpp"
#include "core/delegation/task/parallel_task_tool.hpp"
#include "core/delegation/task/task_executor.hpp"
#include "core/llm/openai/client.hpp"
#include "core/subagent/agent_registry.hpp"
#include "core/tools/tool_context.hpp"

namespace {

using namespace nyx;

struct Options {
  std::string base_url;
  std::size_t children = 32;
  std::size_t rounds = 20;
};

std::size_t positive(std::string_view value) {
  std::size_t n = 0;
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), n);
  if (error != std::errc{} || end != value.data() + value.size() || n == 0)
    throw std::invalid_argument(fmt::format("not a positive number: \"{}\"", value));
  return n;
}

Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view arg = argv[i];
    if (arg == "--base-url") {
      o.base_url = argv[i + 1];
    } else if (arg == "--children") {
      o.children = positive(argv[i + 1]);
    } else if (arg == "--rounds") {
      o.rounds = positive(argv[i + 1]);
    } else {
      throw std::invalid_argument(fmt::format("unknown argument \"{}\"", arg));
    }
  }
  if (o.base_url.empty()) throw std::invalid_argument("--base-url is required");
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  try {
    options = parse(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "parallel_task_nyx_driver: %s\n", e.what());
    return 2;
  }
  const std::filesystem::path workspace = std::filesystem::temp_directory_path() / "nyx-parallel-task-bench";
  std::filesystem::create_directories(workspace);

  // As a host that runs one agent would size it; the peer is one Node thread.
  async::Runtime rt({.worker_threads = 2});
  auto client = std::make_shared<llm::openai::OpenAiClient>("bench", "bench-model");
  client->with_base_url(options.base_url + "/v1/");
  auto executor =
      std::make_shared<const tools::task::TaskExecutor>(tools::task::TaskExecutor::with_mcp_managers(
          std::make_shared<subagent::AgentRegistry>(), client, workspace.string(), {}));
  const tools::task::ParallelTaskTool tool(executor);

  json::Value tasks = json::Value::array();
  for (std::size_t i = 0; i < options.children; ++i) {
    tasks.push_back({{"agent", "explore"},
                     {"description", fmt::format("child {}", i + 1)},
                     {"prompt", "Answer your task."}});
  }
  const json::Value arguments = {{"tasks", tasks}, {"allow_partial_failure", false}};
  auto events = async::broadcast::channel<events::AgentEvent>(1 << 16);

  std::size_t open = 0;
  std::size_t max_open = 0;
  const auto round = [&] {
    auto seen = events.subscribe();
    const auto context = tools::ToolContext::create(workspace).with_agent_event_tx(events);
    const tools::ToolOutput out = rt.block_on(tool.execute(arguments, context));
    if (!out.success || out.metadata->at("success_count") != options.children) {
      throw std::runtime_error("a child failed: " + out.content.substr(0, 2000));
    }
    for (;;) {
      auto r = seen.try_recv();
      const auto* e = std::get_if<events::AgentEvent>(&r);
      if (!e) break;
      if (e->get_if<events::SubagentStart>()) max_open = std::max(max_open, ++open);
      if (e->get_if<events::SubagentEnd>()) --open;
    }
  };
  try {
    round();  // connections and first allocations, not measured
    const double before = nyx::bench::cpu_us();
    for (std::size_t r = 0; r < options.rounds; ++r) round();
    const double used = nyx::bench::cpu_us() - before;
    const std::size_t children = options.children * options.rounds;
    std::printf("{\"children\": %zu, \"us_per_child\": %.1f, \"max_open\": %zu, \"width\": %zu}\n", children,
                used / double(children), max_open, executor->max_parallel_tasks());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "parallel_task_nyx_driver: %s\n", e.what());
    return 1;
  }
  return 0;
}
