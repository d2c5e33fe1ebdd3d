// Loading 1,000 skill folders (SKILL.md with front matter) into a registry,
// next to gray-matter + js-yaml in Node reading the same tree in the same run;
// then search over the loaded registry.
//
// Both sides do the same work per file: list its folder, read it, split off
// and parse the front matter, keep a record by name (ours also validates it
// and keeps its lowered search texts). The machine is shared, so the load is
// timed in rounds, each side going first in turn; a round's figure is the
// best of its runs, and each side reports the median of its rounds. Only the
// load is timed on either side: a registry is dropped after its timing, as
// the peer leaves its maps to the garbage collector.
//
// Prints "BENCH skills_load <ours> <peer> files/s <ratio>" with the ratio
// ours / peer (above 1: ours loads more files per second), and
// "BENCH skills_search <us> - us/query -".

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "bench/best_time.hpp"
#include "core/skills/skill_registry.hpp"
#include "testing/command.hpp"
#include "testing/temp_dir.hpp"

using namespace nyx;

namespace {

constexpr std::size_t kSkills = 1000;
constexpr int kRounds = 5;
constexpr int kRuns = 5;  // per round and side
constexpr std::size_t kQueries = 2000;
const std::filesystem::path kBenchDir = std::filesystem::path(__FILE__).parent_path();

const char* const kTopics[] = {"deploy",   "review", "testing",  "release",
                               "database", "docs",   "security", "frontend"};

// A skill file in the shape teams write: several keys, a tool list, a body of
// a few dozen lines.
std::string skill_text(std::size_t i) {
  const std::string topic = kTopics[i % std::size(kTopics)];
  std::string text = "---\nname: " + topic + "-helper-" + std::to_string(i) + "\n";
  text += "description: Helps with " + topic + " work in service " + std::to_string(i) + ".\n";
  text += "allowed-tools:\n  - Read(*)\n  - Grep(*)\n  - Bash(git:*)\n";
  text += "tags: [" + topic + ", team" + std::to_string(i % 17) + "]\nversion: \"1." + std::to_string(i % 9) +
          "\"\n---\n";
  for (int line = 0; line < 40; ++line)
    text +=
        "Step " + std::to_string(line) + ": check the " + topic + " checklist and write down what changed.\n";
  return text;
}

}  // namespace

int main() {
  testing::TempDir dir("nyx-skills-bench");
  for (std::size_t i = 0; i < kSkills; ++i)
    dir.write("skills/skill-" + std::to_string(i) + "/SKILL.md", skill_text(i));
  const auto root = dir / "skills";

  std::size_t loaded = 0;
  // The best of kRuns loads, each into a fresh registry that is dropped after
  // its timing: the next load reuses the freed memory, as the peer's runs
  // reuse their collected heap.
  const auto ours_round = [&] {
    double best = 1e30;
    for (int r = 0; r < kRuns; ++r) {
      auto registry = std::make_unique<skills::SkillRegistry>();
      const auto start = std::chrono::steady_clock::now();
      loaded = registry->load_from_dir(root);
      best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return best;
  };
  // The peer's best of kRuns loads in one process; negative when it failed.
  testing::CommandOptions options;
  options.cwd = kBenchDir.parent_path();
  std::size_t peer_loaded = 0;
  const auto peer_round = [&]() -> double {
    const auto result = testing::run_command(
        {"node", (kBenchDir / "skills_peer.mjs").string(), root.string(), std::to_string(kRuns)}, options);
    std::smatch m;
    static const std::regex shape(R"re(\{"seconds":([0-9.e+-]+),"loaded":([0-9]+)\})re");
    if (result.exit_code != 0 || !std::regex_search(result.out, m, shape)) {
      std::fprintf(stderr, "skills_bench: the peer failed (%d): %s%s\n", result.exit_code, result.out.c_str(),
                   result.err.c_str());
      return -1;
    }
    peer_loaded = std::stoull(m[2]);
    return std::stod(m[1]);
  };

  std::vector<double> ours_s, peer_s;
  for (int round = 0; round < kRounds; ++round) {
    if (round % 2 == 1) peer_s.push_back(peer_round());
    ours_s.push_back(ours_round());
    if (loaded != kSkills) {
      std::fprintf(stderr, "skills_bench: loaded %zu of %zu skills\n", loaded, kSkills);
      return 1;
    }
    if (round % 2 == 0) peer_s.push_back(peer_round());
    if (peer_s.back() < 0) return 1;
    if (peer_loaded != loaded) {
      std::fprintf(stderr, "skills_bench: the peer loaded %zu files, ours %zu\n", peer_loaded, loaded);
      return 1;
    }
  }
  const auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  // The rounds themselves, for a reader judging how noisy the machine was.
  std::string rounds;
  for (int round = 0; round < kRounds; ++round)
    rounds += " " + std::to_string(static_cast<long>(kSkills / ours_s[round])) + "/" +
              std::to_string(static_cast<long>(kSkills / peer_s[round]));
  std::fprintf(stderr, "skills_bench: files/s by round, ours/peer:%s\n", rounds.c_str());
  const double ours = kSkills / median(ours_s);
  const double peer = kSkills / median(peer_s);
  std::printf("BENCH skills_load %.0f %.0f files/s %.2f\n", ours, peer, ours / peer);

  skills::SkillRegistry registry;
  registry.load_from_dir(root);
  std::size_t found = 0;
  const double search_s = bench::best_seconds(kRuns, [&] {
    for (std::size_t q = 0; q < kQueries; ++q)
      found += registry.search(kTopics[q % std::size(kTopics)], 10).size();
  });
  if (found == 0) {
    std::fprintf(stderr, "skills_bench: search found nothing\n");
    return 1;
  }
  std::printf("BENCH skills_search %.1f - us/query -\n", search_s / kQueries * 1e6);
  return 0;
}
