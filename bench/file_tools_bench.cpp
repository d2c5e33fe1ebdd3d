// The read and edit tools on large local files against the usual commands:
//   - read: a 2,000-line window at line 1,000,000 of a 100 MB file, vs
//     `sed -n '1000001,1002000p;1002000q'` on the same file (both stop after
//     the window; sed is run through bash, its start-up included);
//   - edit: one replacement in a 10 MB file, vs Node's fs.readFile, replace,
//     fs.writeFile (timed inside Node, without its start-up).
// One warm-up run each, then the best of five.
//
// Prints:
//   BENCH read_window_at_1m_100mb <ours> <peer> ms(lower-better) <ours/peer>
//   BENCH edit_10mb <ours> <peer> ms(lower-better) <ours/peer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <fmt/format.h>

#include "async/runtime.hpp"
#include "core/tools/builtin/edit_tool.hpp"
#include "core/tools/builtin/read_tool.hpp"
#include "core/workspace/services.hpp"
#include "testing/command.hpp"
#include "testing/temp_dir.hpp"

namespace {

using Clock = std::chrono::steady_clock;
const std::filesystem::path kBenchDir = std::filesystem::path(__FILE__).parent_path();
constexpr int kRuns = 5;

double ms_since(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// `lines` lines of about `width` bytes each, numbered.
void generate(const std::filesystem::path& path, int lines, std::size_t width,
              const std::string& marker = {}) {
  std::ofstream out(path, std::ios::binary);
  std::string block;
  const std::string filler(width, 'x');
  for (int i = 1; i <= lines; ++i) {
    fmt::format_to(std::back_inserter(block), "{:08} {}\n", i, i == lines / 2 ? marker : filler);
    if (block.size() > (1 << 20)) {
      out << block;
      block.clear();
    }
  }
  out << block;
}

template <class F>
double best_of(F run) {
  run();
  double best = 1e300;
  for (int i = 0; i < kRuns; ++i) best = std::min(best, run());
  return best;
}

void report(const char* name, double ours, double peer) {
  std::printf("BENCH %s %.2f %.2f ms(lower-better) %.3f\n", name, ours, peer, ours / peer);
}

}  // namespace

int main() {
  nyx::testing::TempDir dir("nyx-file-tools-bench");
  nyx::async::Runtime rt({.worker_threads = 2});
  nyx::tools::ToolContext context;
  context.workspace_services = nyx::workspace::WorkspaceServices::local(dir.path());

  generate(dir / "big.log", 1'600'000, 55);  // about 102 MB
  const nyx::tools::builtin::ReadTool read;
  const nyx::json::Value window = {{"file_path", "big.log"}, {"offset", 1'000'000}};
  const double read_ours = best_of([&] {
    const auto t0 = Clock::now();
    const auto out = rt.block_on(read.execute(window, context));
    if (!out.success || out.metadata->at("range")["returned_lines"] != 2000) std::abort();
    return ms_since(t0);
  });
  const std::string sed =
      fmt::format("sed -n '1000001,1002000p;1002000q' '{}' > /dev/null", (dir / "big.log").string());
  const double read_peer = best_of([&] {
    const auto t0 = Clock::now();
    if (nyx::testing::run_command({"bash", "-c", sed}).exit_code != 0) std::abort();
    return ms_since(t0);
  });
  report("read_window_at_1m_100mb", read_ours, read_peer);

  generate(dir / "edit.txt", 160'000, 55, "NEEDLE_ALPHA");  // about 10 MB
  const nyx::tools::builtin::EditTool edit;
  int turn = 0;
  const double edit_ours = best_of([&] {
    const bool forth = turn++ % 2 == 0;
    const nyx::json::Value args = {{"file_path", "edit.txt"},
                                   {"old_string", forth ? "NEEDLE_ALPHA" : "NEEDLE_OMEGA"},
                                   {"new_string", forth ? "NEEDLE_OMEGA" : "NEEDLE_ALPHA"}};
    const auto t0 = Clock::now();
    if (!rt.block_on(edit.execute(args, context)).success) std::abort();
    return ms_since(t0);
  });
  // The file holds one of the two markers; the peer swaps them in turn too.
  const std::string now = turn % 2 == 0 ? "NEEDLE_ALPHA" : "NEEDLE_OMEGA";
  const std::string other = now == "NEEDLE_ALPHA" ? "NEEDLE_OMEGA" : "NEEDLE_ALPHA";
  const auto peer =
      nyx::testing::run_command({"node", (kBenchDir / "file_tools_peer.mjs").string(),
                                 (dir / "edit.txt").string(), now, other, std::to_string(kRuns + 1)});
  if (peer.exit_code != 0) {
    std::fprintf(stderr, "peer failed: %s\n", peer.err.c_str());
    return 1;
  }
  report("edit_10mb", edit_ours, std::stod(peer.out));
  return 0;
}
