// MCP image results end to end: calls of a tool answering with a 1 MiB PNG,
// each result projected as the agent sees it (base64 decoded, SHA-256
// named, a private artifact file written), next to the SDK's Node client
// doing the same and writing the same file, in the same run.
//
// Prints "BENCH mcp_image_projection <ours> <peer> us/call(lower-better)
// <ours/peer>": client CPU per call; the target is a ratio of 0.5 or less.

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "async/runtime.hpp"
#include "base/json/parser.hpp"
#include "bench/process_usage.hpp"
#include "core/mcp/manager.hpp"
#include "core/mcp/result_projection.hpp"
#include "core/tools/tool_context.hpp"
#include "testing/command.hpp"
#include "testing/scoped_env.hpp"
#include "testing/temp_dir.hpp"

using namespace nyx;
using nyx::bench::cpu_us;

namespace {

constexpr int kCalls = 60;
const std::filesystem::path kRoot = std::filesystem::path(__FILE__).parent_path().parent_path();
const std::string kServer = (kRoot / "testing/mcp/large_image_server.mjs").string();

// One call and its projection; each call its own session, so every call
// writes a new file rather than finding the last one.
async::Awaitable<std::size_t> project_once(std::shared_ptr<mcp::McpManager> manager,
                                           std::filesystem::path workspace, std::string session) {
  auto result = co_await manager->call_tool("mcp__large__png", json::Value::object());
  auto context = tools::ToolContext::create(workspace).with_session_id(std::move(session));
  auto out = co_await mcp::project_tool_result("mcp__large__png", std::move(result), std::move(context));
  co_return out.attachments.at(0).data.size();
}

}  // namespace

int main() {
  testing::TempDir dir;
  testing::ScopedEnv cache({{"XDG_CACHE_HOME", (dir.path() / "ours").c_str()}});
  async::Runtime rt;
  auto manager = std::make_shared<mcp::McpManager>();
  mcp::McpServerConfig config;
  config.name = "large";
  config.transport.value = mcp::McpTransportConfig::Stdio{"node", {kServer}};
  rt.block_on(manager->register_server(config));
  rt.block_on(manager->connect("large"));

  for (int i = 0; i < 5; ++i) rt.block_on(project_once(manager, dir.path(), "warm-" + std::to_string(i)));
  const double cpu0 = cpu_us();
  std::size_t bytes = 0;
  for (int i = 0; i < kCalls; ++i)
    bytes = rt.block_on(project_once(manager, dir.path(), "call-" + std::to_string(i)));
  const double ours = (cpu_us() - cpu0) / kCalls;
  rt.block_on(manager->disconnect("large"));

  auto r = testing::run_command({"node", (kRoot / "bench/mcp_projection_peer.mjs").string(), kServer,
                                 std::to_string(kCalls), (dir.path() / "peer").string()},
                                {.cwd = kRoot});
  if (r.exit_code != 0) {
    std::fprintf(stderr, "peer failed: %s\n", r.err.c_str());
    return 1;
  }
  const double peer = json::parse(r.out)["cpu_us"].get<double>();
  std::fprintf(stderr, "image of %zu bytes, %d calls\n", bytes, kCalls);
  std::printf("BENCH mcp_image_projection %.1f %.1f us/call(lower-better) %.3f\n", ours, peer, ours / peer);
}
