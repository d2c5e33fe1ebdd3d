// 1,000 idle sessions of one Agent, each on its own temporary workspace, held
// at once: resident memory per session and milliseconds per creation, next
// to the same count of idle agent conversations of @openai/agents in Node in
// the same run.
//
// Prints "BENCH <name> <ours> <peer> <unit> <ratio>" (ratio ours / peer) and
// whether the targets of < 1 MiB and < 1 ms per idle session hold.

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "async/runtime.hpp"
#include "core/agent_api/agent_sessions.hpp"
#include "core/agent_api/test_code_config.hpp"
#include "testing/command.hpp"
#include "testing/temp_dir.hpp"

using namespace nyx;

namespace {

constexpr int kSessions = 1000;
const std::filesystem::path kBenchDir = std::filesystem::path(__FILE__).parent_path();

double resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE));
}

}  // namespace

int main() {
  async::Runtime rt;
  testing::TempDir root("nyx-session-bench");
  auto agent = rt.block_on(agent_api::Agent::from_config([] {
    auto c = agent_api::test_code_config();
    c.default_model = "openai/gpt-4o";
    return c;
  }()));
  std::vector<std::string> workspaces;
  for (int i = 0; i <= kSessions; ++i) {
    auto ws = root / ("ws-" + std::to_string(i));
    std::filesystem::create_directories(ws);
    workspaces.push_back(ws.string());
  }

  std::vector<std::shared_ptr<agent_api::AgentSession>> sessions;
  sessions.push_back(rt.block_on(agent_api::create_session_async(agent, workspaces[0], std::nullopt)));
  const double before = resident_bytes();
  const auto start = std::chrono::steady_clock::now();
  for (int i = 1; i <= kSessions; ++i) {
    sessions.push_back(rt.block_on(agent_api::create_session_async(agent, workspaces[i], std::nullopt)));
  }
  const double ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  const double ours_rss = (resident_bytes() - before) / kSessions;
  const double ours_ms = ms / kSessions;

  testing::CommandOptions options;
  options.cwd = kBenchDir.parent_path();
  const auto result = testing::run_command(
      {"node", "--expose-gc", (kBenchDir / "session_peer.mjs").string(), std::to_string(kSessions)}, options);
  std::smatch m;
  static const std::regex shape(R"re(\{"rss_per_session":([0-9.e+-]+),"ms_per_session":([0-9.e+-]+))re");
  if (result.exit_code != 0 || !std::regex_search(result.out, m, shape)) {
    std::fprintf(stderr, "session_bench: the peer failed (%d): %s%s\n", result.exit_code, result.out.c_str(),
                 result.err.c_str());
    return 1;
  }
  const double peer_rss = std::stod(m[1]);
  const double peer_ms = std::stod(m[2]);
  std::printf("BENCH idle_session_rss %.0f %.0f bytes/session %.1f\n", ours_rss, peer_rss,
              ours_rss / peer_rss);
  std::printf("BENCH idle_session_create %.3f %.4f ms/session %.1f\n", ours_ms, peer_ms, ours_ms / peer_ms);
  std::printf("session_bench: %d sessions live; target < 1 MiB: %s, < 1 ms: %s\n",
              static_cast<int>(sessions.size()), ours_rss < 1048576.0 ? "met" : "missed",
              ours_ms < 1.0 ? "met" : "missed");
  rt.block_on([&]() -> async::Awaitable<void> { co_await agent->close_agent(); }());
  return 0;
}
