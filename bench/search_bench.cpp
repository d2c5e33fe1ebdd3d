// Local grep and glob against ripgrep and fd in the same run, on a generated
// tree of 60,000 files (a repository with ignore files, 3,000 directories):
//   - grep of a literal and of a regular expression vs `rg --hidden --no-follow -n`;
//   - glob "**/*.h" vs `fdfind -g '*.h' --hidden --no-ignore`.
// Each side runs once to warm the page cache, then the best of five runs
// counts. The results of both sides are compared and must be the same.
// NYX_SEARCH_BENCH_TREE names a directory to keep the tree in between runs
// (generated there when it has none yet), for profiling.
//
// Prints:
//   BENCH grep_literal_60k <ours> <peer> ms(lower-better) <ours/peer>
//   BENCH grep_regex_60k <ours> <peer> ms(lower-better) <ours/peer>
//   BENCH glob_h_60k <ours> <peer> ms(lower-better) <ours/peer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "async/runtime.hpp"
#include "bench/best_time.hpp"
#include "bench/search_tree.hpp"
#include "core/workspace/local_search.hpp"
#include "testing/command.hpp"
#include "testing/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using nyx::workspace::LocalWorkspaceSearch;

using Hits = std::set<std::string>;  // "path:line"

Hits rg_hits(const std::string& out) {
  Hits hits;
  std::size_t pos = 0;
  while (pos < out.size()) {
    std::size_t nl = out.find('\n', pos);
    std::string line = out.substr(pos, nl - pos);
    pos = nl + 1;
    if (line.starts_with("./")) line.erase(0, 2);
    const std::size_t a = line.find(':');
    hits.insert(line.substr(0, line.find(':', a + 1)));
  }
  return hits;
}

Hits our_hits(const std::string& out) {
  Hits hits;
  std::size_t pos = 0;
  while (pos < out.size()) {
    std::size_t nl = out.find('\n', pos);
    const std::string line = out.substr(pos + 1, nl - pos - 1);
    pos = nl + 1;
    const std::size_t a = line.find(':');
    hits.insert(line.substr(0, line.find(':', a + 1)));
  }
  return hits;
}

int bench_grep(nyx::async::Runtime& rt, const std::shared_ptr<LocalWorkspaceSearch>& search,
               const fs::path& root, const char* name, const std::string& pattern) {
  std::string ours, peer;
  const auto run_ours = [&] {
    ours = rt.block_on(search->grep_with_sources({".", pattern, std::nullopt, 0, 1ull << 40, false})).output;
  };
  const auto run_peer = [&] { peer = nyx::bench::rg_output(root, pattern); };
  run_ours();
  run_peer();
  const double ours_ms = nyx::bench::best_ms(5, run_ours);
  const double peer_ms = nyx::bench::best_ms(5, run_peer);
  const Hits a = our_hits(ours), b = rg_hits(peer);
  if (a != b) {
    std::fprintf(stderr, "search_bench: %s: %zu hits here, %zu from rg\n", name, a.size(), b.size());
    return 1;
  }
  std::printf("# %s: %zu matching lines\n", name, a.size());
  std::printf("BENCH %s %.1f %.1f ms(lower-better) %.3f\n", name, ours_ms, peer_ms, ours_ms / peer_ms);
  return 0;
}

}  // namespace

int main() {
  nyx::testing::TempDir dir("nyx-search-bench");
  fs::path root = fs::canonical(dir.path());
  if (const char* keep = std::getenv("NYX_SEARCH_BENCH_TREE")) {
    root = keep;
    if (!fs::exists(root / ".git")) nyx::bench::generate_search_tree(root);
  } else {
    nyx::bench::generate_search_tree(root);
  }
  nyx::async::Runtime rt;
  auto search = std::make_shared<LocalWorkspaceSearch>(root);
  std::printf("# tree: %d files in %d directories\n", nyx::bench::kSearchTreeFiles,
              nyx::bench::kSearchTreeDirectories);

  if (bench_grep(rt, search, root, "grep_literal_60k", "needle_marker") != 0) return 1;
  if (bench_grep(rt, search, root, "grep_regex_60k",
                 "compute_[0-9]+\\(int value\\) \\{ return value \\* 9[0-9];") != 0) {
    return 1;
  }

  std::vector<std::string> ours, peer;
  const auto run_ours = [&] {
    ours.clear();
    for (auto& p : rt.block_on(search->glob({".", "**/*.h"})).paths) ours.push_back(p.as_str());
  };
  const auto run_peer = [&] {
    const auto out =
        nyx::testing::run_command({"fdfind", "-g", "*.h", "--hidden", "--no-ignore", "--color", "never"},
                                  {.cwd = root})
            .out;
    peer.clear();
    std::size_t pos = 0;
    while (pos < out.size()) {
      const std::size_t nl = out.find('\n', pos);
      peer.push_back(out.substr(pos, nl - pos));
      pos = nl + 1;
    }
    std::sort(peer.begin(), peer.end());
  };
  run_ours();
  run_peer();
  const double ours_ms = nyx::bench::best_ms(5, run_ours);
  const double peer_ms = nyx::bench::best_ms(5, run_peer);
  if (ours != peer) {
    std::fprintf(stderr, "search_bench: glob found %zu paths, fd %zu\n", ours.size(), peer.size());
    return 1;
  }
  std::printf("# glob_h_60k: %zu paths\n", ours.size());
  std::printf("BENCH glob_h_60k %.1f %.1f ms(lower-better) %.3f\n", ours_ms, peer_ms, ours_ms / peer_ms);
  return 0;
}
