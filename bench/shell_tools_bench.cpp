// The bash, patch and grep tools, each against the best peer on the machine
// in the same run:
//   - bash running `true` 1,000 times, and a command printing 100 MB, vs
//     Node's child_process.spawn (exec_peer.mjs, the command runner's peer);
//   - patch applying a 10,000-hunk diff to a 200,000-line file vs GNU patch
//     (no fuzz, output to a new file); both results must be the same bytes;
//   - grep of a rare literal over the 60,000-file search tree vs `rg -n`;
//     both must report the same lines.
// The patch and grep sides run once to warm up, then the best of five counts
// (for patch, of the call alone: putting the file back is not timed).
//
// Prints:
//   BENCH bash_tool_true_x1000 <ours> <peer> ms(lower-better) <ours/peer>
//   BENCH bash_tool_print_100mb <ours> <peer> ms(lower-better) <ours/peer>
//   BENCH patch_tool_10000_hunks <ours> <peer> ms(lower-better) <ours/peer>
//   BENCH grep_tool_literal_60k <ours> <peer> ms(lower-better) <ours/peer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>

#include <fmt/format.h>

#include "async/runtime.hpp"
#include "base/json/parser.hpp"
#include "bench/best_time.hpp"
#include "bench/search_tree.hpp"
#include "core/tools/builtin/bash_tool.hpp"
#include "core/tools/builtin/grep_tool.hpp"
#include "core/tools/builtin/hunk_applier.hpp"
#include "core/tools/builtin/patch_tool.hpp"
#include "core/tools/builtin/unified_diff.hpp"
#include "core/workspace/services.hpp"
#include "testing/command.hpp"
#include "testing/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using nyx::json::Value;
using nyx::tools::ToolContext;
using nyx::tools::ToolOutput;

const fs::path kBenchDir = fs::path(__FILE__).parent_path();

double ms_since(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

void report(const char* name, double ours, double peer) {
  std::printf("BENCH %s %.1f %.1f ms(lower-better) %.3f\n", name, ours, peer, ours / peer);
}

int bench_bash(nyx::async::Runtime& rt) {
  constexpr int kRuns = 1000;
  const std::string printer = "head -c 100000000 /dev/zero";
  nyx::testing::TempDir dir("nyx-bash-bench");
  const ToolContext context = ToolContext::create(dir.path());
  const nyx::tools::builtin::BashTool bash;
  const auto run = [&](const std::string& command) {
    return rt.block_on(bash.execute(Value{{"command", command}, {"timeout", 600000}}, context));
  };
  auto t0 = Clock::now();
  for (int i = 0; i < kRuns; ++i) {
    if (!run("true").success) {
      std::fprintf(stderr, "shell_tools_bench: true failed\n");
      return 1;
    }
  }
  const double true_ms = ms_since(t0);
  t0 = Clock::now();
  const ToolOutput big = run(printer);
  const double printer_ms = ms_since(t0);
  if (!big.success || big.metadata->at("output").at("total_bytes") != 100000000) {
    std::fprintf(stderr, "shell_tools_bench: the printer gave %s\n", big.metadata->dump().c_str());
    return 1;
  }
  const auto peer = nyx::testing::run_command(
      {"node", (kBenchDir / "exec_peer.mjs").string(), dir.path().string(), std::to_string(kRuns), printer});
  if (peer.exit_code != 0) {
    std::fprintf(stderr, "shell_tools_bench: the node peer failed (%d): %s\n", peer.exit_code,
                 peer.err.c_str());
    return 1;
  }
  const auto result = nyx::json::parse(peer.out);
  report("bash_tool_true_x1000", true_ms, result["trueMs"].get<double>());
  report("bash_tool_print_100mb", printer_ms, result["printerMs"].get<double>());
  return 0;
}

int bench_patch(nyx::async::Runtime& rt) {
  constexpr int kLines = 200000, kHunks = 10000, kStride = kLines / kHunks;
  std::string before, diff;
  for (int i = 1; i <= kLines; ++i) before += fmt::format("line {} of the file\n", i);
  for (int h = 0; h < kHunks; ++h) {
    const int first = h * kStride + 1;
    diff += fmt::format(
        "@@ -{0},3 +{0},3 @@\n line {0} of the file\n-line {1} of the file\n+LINE {1} changed\n"
        " line {2} of the file\n",
        first, first + 1, first + 2);
  }
  nyx::testing::TempDir dir("nyx-patch-bench");
  dir.write("diff.patch", diff);
  const ToolContext context = ToolContext::create(dir.path());
  const nyx::tools::builtin::PatchTool patch;
  const Value args = {{"file_path", "big.txt"}, {"diff", diff}};
  bool ok = true;
  double ours_ms = 1e18;  // the call alone, without putting the file back
  const auto run_ours = [&] {
    dir.write("big.txt", before);
    const auto t0 = Clock::now();
    ok = ok && rt.block_on(patch.execute(args, context)).success;
    ours_ms = std::min(ours_ms, ms_since(t0));
  };
  const auto run_peer = [&] {
    const auto r = nyx::testing::run_command({"patch", "-s", "-F", "0", "--no-backup-if-mismatch", "-o",
                                              (dir / "gnu.txt").string(), (dir / "source.txt").string(), "-i",
                                              (dir / "diff.patch").string()});
    ok = ok && r.exit_code == 0;
  };
  dir.write("source.txt", before);
  run_ours();
  run_peer();
  for (int i = 0; i < 5; ++i) run_ours();
  const double peer_ms = nyx::bench::best_ms(5, run_peer);
  if (!ok || dir.read("big.txt") != dir.read("gnu.txt")) {
    std::fprintf(stderr, "shell_tools_bench: the patch results differ or failed\n");
    return 1;
  }
  // How much of the call is the diff itself rather than the read and the write.
  const double memory_ms = nyx::bench::best_ms(5, [&] {
    const auto hunks = nyx::tools::builtin::parse_unified_diff(diff);
    ok = ok && nyx::tools::builtin::apply_hunks(before, hunks).size() > before.size();
  });
  const std::string after = dir.read("big.txt");
  const auto& services = *context.workspace_services;
  const double write_ms = nyx::bench::best_ms(5, [&] {
    rt.block_on(services.write_for_edit(nyx::workspace::WorkspacePath::from_normalized("big.txt"), after,
                                        std::nullopt));
  });
  const double read_ms = nyx::bench::best_ms(5, [&] {
    rt.block_on(services.read_for_edit(nyx::workspace::WorkspacePath::from_normalized("big.txt")));
  });
  std::printf(
      "# patch_tool_10000_hunks: parse and apply in memory %.1f ms, workspace read %.1f ms, write %.1f ms\n",
      memory_ms, read_ms, write_ms);
  report("patch_tool_10000_hunks", ours_ms, peer_ms);
  return 0;
}

// "path:line" of each reported line, from our ">path:line: text" lines or rg's "./path:line:text".
std::set<std::string> hits(const std::string& out, bool ours) {
  std::set<std::string> found;
  std::size_t pos = 0;
  while (pos < out.size()) {
    const std::size_t nl = out.find('\n', pos);
    std::string line = out.substr(pos, nl - pos);
    pos = nl == std::string::npos ? out.size() : nl + 1;
    if (ours) {
      if (!line.starts_with('>')) continue;
      line.erase(0, 1);
    } else if (line.starts_with("./")) {
      line.erase(0, 2);
    }
    const std::size_t a = line.find(':');
    found.insert(line.substr(0, line.find(':', a + 1)));
  }
  return found;
}

int bench_grep(nyx::async::Runtime& rt) {
  nyx::testing::TempDir dir("nyx-grep-tool-bench");
  const fs::path root = fs::canonical(dir.path());
  nyx::bench::generate_search_tree(root);
  const ToolContext context = ToolContext::create(root);
  const nyx::tools::builtin::GrepTool grep;
  const std::string pattern = "needle_marker";
  std::string ours, peer;
  const auto run_ours = [&] {
    ours = rt.block_on(grep.execute(Value{{"pattern", pattern}}, context)).content;
  };
  const auto run_peer = [&] { peer = nyx::bench::rg_output(root, pattern); };
  run_ours();
  run_peer();
  const double ours_ms = nyx::bench::best_ms(5, run_ours);
  const double peer_ms = nyx::bench::best_ms(5, run_peer);
  const auto a = hits(ours, true), b = hits(peer, false);
  if (a != b) {
    std::fprintf(stderr, "shell_tools_bench: grep found %zu lines, rg %zu\n", a.size(), b.size());
    return 1;
  }
  std::printf("# grep_tool_literal_60k: %zu matching lines in %d files\n", a.size(),
              nyx::bench::kSearchTreeFiles);
  report("grep_tool_literal_60k", ours_ms, peer_ms);
  return 0;
}

}  // namespace

// With arguments ("bash", "patch", "grep"), only those parts run.
int main(int argc, char** argv) {
  const std::set<std::string> only(argv + 1, argv + argc);
  const auto wanted = [&](const char* part) { return only.empty() || only.contains(part); };
  nyx::async::Runtime rt;
  if (wanted("bash") && bench_bash(rt) != 0) return 1;
  if (wanted("patch") && bench_patch(rt) != 0) return 1;
  if (wanted("grep") && bench_grep(rt) != 0) return 1;
  return 0;
}
