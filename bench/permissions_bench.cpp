// Permission checks of one call against a policy of 1,000 path rules, next to
// picomatch in Node testing the same globs on the same paths in the same run;
// ours also resolves each path beneath a workspace root, as sessions do.
// Then a 20-rule policy on paths ten directories deep.
//
// Prints "BENCH permissions_check <ours> <peer> ns/call <ratio>" and
// "BENCH permissions_check_resolved_20_rules ..." with the ratio ours / peer
// (below 1: ours is faster).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "base/json/writer.hpp"
#include "bench/rng.hpp"
#include "core/permissions/permission_policy.hpp"
#include "core/workspace/local_backend.hpp"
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

// The best time of `policy` over `calls` and the peer's on the same globs
// and paths, in ns per call; false when the peer fails or disagrees. The
// peer sees the text only: `through_links` calls are denied by ours alone.
bool measure(const permissions::PermissionPolicy& policy, const std::vector<std::string>& patterns,
             const std::vector<std::string>& paths, std::size_t through_links, double& ours, double& peer) {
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
    return false;
  }
  if (std::stoull(m[2]) + through_links != denied) {
    std::fprintf(stderr, "permissions_bench: the peer matched %s calls, ours %zu\n", m[2].str().c_str(),
                 denied);
    return false;
  }
  ours = best / static_cast<double>(paths.size()) * 1e9;
  peer = std::stod(m[1]) / static_cast<double>(paths.size()) * 1e9;
  return true;
}

permissions::PermissionPolicy denying(const std::vector<std::string>& patterns,
                                      std::shared_ptr<const workspace::WorkspacePathResolver> paths) {
  permissions::PermissionPolicy policy;
  policy.default_decision = permissions::PermissionDecision::Allow;
  for (const auto& p : patterns) policy.deny.emplace_back("Read(" + p + ")");
  policy.paths = std::move(paths);
  return policy;
}

}  // namespace

int main() {
  // Every path is resolved beneath a workspace root, as sessions resolve
  // them; none of these files is there.
  testing::TempDir workspace;
  const auto resolver = std::make_shared<const workspace::LocalWorkspaceBackend>(workspace.path());
  double ours = 0;
  double peer = 0;
  const auto patterns = make_patterns();
  if (!measure(denying(patterns, resolver), patterns, make_paths(), 0, ours, peer)) return 1;
  std::printf("BENCH permissions_check %.1f %.1f ns/call %.2f\n", ours, peer, ours / peer);

  // A policy of the size users write, on a file ten directories down: read
  // where it is, through a link to a directory on its way, and one still to
  // be made beside it. The rule that matches them stands near the end.
  std::vector<std::string> few(patterns.begin(), patterns.begin() + 20);
  const std::string deep = "src/mod16/a/b/c/d/e/f/g/main.rs";
  workspace.write(deep, "fn main() {}\n");
  std::filesystem::create_directory_symlink("src/mod16/a/b", workspace / "b");
  std::vector<std::string> deep_paths;
  for (std::size_t i = 0; i < kCalls / 4; ++i) {
    deep_paths.push_back(deep);
    deep_paths.push_back(deep);
    deep_paths.push_back("b/c/d/e/f/g/main.rs");
    deep_paths.push_back("src/mod16/a/b/c/d/e/f/g/new.rs");
  }
  if (!measure(denying(few, resolver), few, deep_paths, kCalls / 4, ours, peer)) return 1;
  std::printf("BENCH permissions_check_resolved_20_rules %.1f %.1f ns/call %.2f\n", ours, peer, ours / peer);
  return 0;
}
