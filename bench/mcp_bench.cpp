// MCP tool calls: 2,000 calls of the "everything" server's echo tool, one at a
// time and 64 in flight, over stdio and streamable HTTP, next to the SDK's
// own Node client against the same server in the same run.
//
// Prints "BENCH <name> <ours> <peer> <unit> <ratio>": ratio above 1 means
// ours is better (less client CPU per call, lower p50 latency).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "async/runtime.hpp"
#include "base/json/parser.hpp"
#include "bench/process_usage.hpp"
#include "core/mcp/client.hpp"
#include "core/mcp/transport/stdio.hpp"
#include "core/mcp/transport/streamable_http.hpp"
#include "testing/command.hpp"
#include "testing/reporting_child.hpp"

using namespace nyx;
using nyx::bench::cpu_us;
using SteadyClock = std::chrono::steady_clock;

namespace {

constexpr int kCalls = 2000;
const std::filesystem::path kRoot = std::filesystem::path(__FILE__).parent_path().parent_path();
const std::string kServer =
    (kRoot / "node_modules/@modelcontextprotocol/server-everything/dist/index.js").string();

struct Figures {
  double cpu_us_per_call;
  double p50_ms;
};

async::Awaitable<Figures> run_calls(std::shared_ptr<mcp::McpClient> client, int in_flight) {
  for (int i = 0; i < 50; ++i) co_await client->call_tool("echo", {{"message", "warm"}});
  std::vector<double> latencies;
  latencies.reserve(kCalls);
  int next = 0;
  const double cpu0 = cpu_us();
  auto worker = [&]() -> async::Awaitable<void> {
    while (next < kCalls) {
      ++next;
      auto t = SteadyClock::now();
      co_await client->call_tool("echo", {{"message", "hello"}});
      latencies.push_back(std::chrono::duration<double, std::milli>(SteadyClock::now() - t).count());
    }
  };
  // The workers share one strand: the counters need no lock.
  std::vector<async::JoinHandle<void>> workers;
  auto ex = co_await boost::asio::this_coro::executor;
  for (int i = 0; i < in_flight; ++i) workers.push_back(async::spawn(ex, worker()));
  for (auto& w : workers) co_await w.join();
  const double cpu = cpu_us() - cpu0;
  std::sort(latencies.begin(), latencies.end());
  co_return Figures{cpu / kCalls, latencies[latencies.size() / 2]};
}

Figures peer(const std::string& mode, const std::string& target, int in_flight) {
  auto r = testing::run_command({"node", (kRoot / "bench/mcp_peer.mjs").string(), mode, target,
                                 std::to_string(kCalls), std::to_string(in_flight)},
                                {.cwd = kRoot});
  if (r.exit_code != 0) {
    std::fprintf(stderr, "peer failed: %s\n", r.err.c_str());
    std::exit(1);
  }
  auto v = json::parse(r.out);
  return {v["cpu_us"].get<double>(), v["p50_ms"].get<double>()};
}

void report(const std::string& name, const Figures& ours, const Figures& theirs) {
  std::printf("BENCH %s_cpu %.1f %.1f us/call %.2f\n", name.c_str(), ours.cpu_us_per_call,
              theirs.cpu_us_per_call, theirs.cpu_us_per_call / ours.cpu_us_per_call);
  std::printf("BENCH %s_p50 %.3f %.3f ms %.2f\n", name.c_str(), ours.p50_ms, theirs.p50_ms,
              theirs.p50_ms / ours.p50_ms);
  std::fflush(stdout);
}

}  // namespace

int main() {
  async::Runtime rt;
  for (int in_flight : {1, 64}) {
    auto t = rt.block_on(
        mcp::StdioTransport::spawn_with_timeout("everything", "node", {kServer, "stdio"}, {}, 60));
    auto client = std::make_shared<mcp::McpClient>("everything", t);
    rt.block_on(client->initialize());
    auto ours = rt.block_on(run_calls(client, in_flight));
    rt.block_on(client->close());
    report("mcp_stdio_" + std::to_string(in_flight), ours, peer("stdio", kServer, in_flight));
  }

  // Started without a PATH search: node is found through env.
  testing::ReportingChild server(
      {"/usr/bin/env", "node", (kRoot / "testing/mcp/everything_http.mjs").string()});
  std::string port;
  while (port.empty() && server.wait_for_line()) {
    for (const auto& line : server.lines()) {
      if (line.rfind("listening ", 0) == 0) port = line.substr(10);
    }
  }
  const std::string url = "http://127.0.0.1:" + port + "/mcp";
  for (int in_flight : {1, 64}) {
    auto t = rt.block_on(mcp::StreamableHttpTransport::connect_with_timeout(url, {}, 60));
    auto client = std::make_shared<mcp::McpClient>("everything", t);
    rt.block_on(client->initialize());
    auto ours = rt.block_on(run_calls(client, in_flight));
    rt.block_on(client->close());
    report("mcp_http_" + std::to_string(in_flight), ours, peer("http", url, in_flight));
  }
}
