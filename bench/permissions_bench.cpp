// Permission checks of one call against a policy of 1,000 path rules, next to
// picomatch in Node testing the same globs on the same paths in the same run.
//
// Prints "BENCH permissions_check <ours> <peer> ns/call <ratio>" with the
// ratio ours / peer (below 1: ours is faster).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "base/json/writer.hpp"
#include "bench/rng.hpp"
#include "core/permissions/permission_policy.hpp"
#include "testing/command.hpp"
#include "testing/temp_dir.hpp"

using namespace nyx;
using Clock = std::chrono::steady_clock;
using nyx::bench::Rng;

namespace {

constexpr std::size_t kRules = 1000;
constexpr std::size_t kCalls = 20000;
constexpr int kRuns = 3;
const std::filesystem::path kBenchDir = std::filesystem::path(__FILE__).parent_path();

// Globs in the shapes policies use: trees, extensions, single files.
std::vector<std::string> make_patterns() {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < kRules; ++i) {
    switch (i % 4) {
      case 0: out.push_back("src/mod" + std::to_string(i) + "/**/*.rs"); break;
      case 1: out.push_back("docs/part" + std::to_string(i) + "/*.md"); break;
      case 2: out.push_back("build" + std::to_string(i) + "/**"); break;
      default: out.push_back("config/file" + std::to_string(i) + "?.json"); break;
    }
  }
  return out;
}

std::vector<std::string> make_paths() {
  Rng rng;
  std::vector<std::string> out;
  for (std::size_t i = 0; i < kCalls; ++i) {
    const std::size_t n = rng.below(kRules * 2);  // about half name a ruled place
    switch (rng.below(4)) {
      case 0: out.push_back("src/mod" + std::to_string(n) + "/a/b/main.rs"); break;
      case 1: out.push_back("docs/part" + std::to_string(n) + "/intro.md"); break;
      case 2: out.push_back("build" + std::to_string(n) + "/out/x.o"); break;
      default: out.push_back("config/file" + std::to_string(n) + "a.json"); break;
    }
  }
  return out;
}

}  // namespace

int main() {
  const auto patterns = make_patterns();
  const auto paths = make_paths();
  permissions::PermissionPolicy policy;
  policy.default_decision = permissions::PermissionDecision::Allow;
  for (const auto& p : patterns) policy.deny.emplace_back("Read(" + p + ")");
  std::vector<json::Value> calls;
  calls.reserve(paths.size());
  for (const auto& p : paths) calls.push_back({{"file_path", p}});

  std::size_t denied = 0;
  double best = 1e30;
  for (int r = 0; r < kRuns; ++r) {
    denied = 0;
    const auto start = Clock::now();
    for (const auto& c : calls) denied += policy.check("read", c) == permissions::PermissionDecision::Deny;
    best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
  }

  testing::TempDir dir;
  dir.write("patterns.json", json::to_string(json::Value(patterns)));
  dir.write("paths.json", json::to_string(json::Value(paths)));
  testing::CommandOptions options;
  options.cwd = kBenchDir.parent_path();
  const auto result = testing::run_command(
      {"node", (kBenchDir / "permissions_peer.mjs").string(), (dir / "patterns.json").string(),
       (dir / "paths.json").string(), std::to_string(kRuns)},
      options);
  std::smatch m;
  static const std::regex shape(R"re(\{"seconds":([0-9.e+-]+),"matched":([0-9]+)\})re");
  if (result.exit_code != 0 || !std::regex_search(result.out, m, shape)) {
    std::fprintf(stderr, "permissions_bench: the peer failed (%d): %s%s\n", result.exit_code,
                 result.out.c_str(), result.err.c_str());
    return 1;
  }
  if (std::stoull(m[2]) != denied) {
    std::fprintf(stderr, "permissions_bench: the peer matched %s calls, ours %zu\n", m[2].str().c_str(),
                 denied);
    return 1;
  }
  const double ours = best / kCalls * 1e9;
  const double peer = std::stod(m[1]) / kCalls * 1e9;
  std::printf("BENCH permissions_check %.1f %.1f ns/call %.2f\n", ours, peer, ours / peer);
  return 0;
}
