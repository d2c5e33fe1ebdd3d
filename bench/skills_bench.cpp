// Loading 1,000 skill folders (SKILL.md with front matter) into a registry,
// next to gray-matter + js-yaml in Node reading the same tree in the same run;
// then search over the loaded registry.
//
// Prints "BENCH skills_load <ours> <peer> files/s <ratio>" with the ratio
// ours / peer (above 1: ours loads more files per second), and
// "BENCH skills_search <us> - us/query -".

#include <cstdio>
#include <filesystem>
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
constexpr int kRuns = 5;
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
  const double ours_s = bench::best_seconds(kRuns, [&] {
    skills::SkillRegistry registry;
    loaded = registry.load_from_dir(root);
  });
  if (loaded != kSkills) {
    std::fprintf(stderr, "skills_bench: loaded %zu of %zu skills\n", loaded, kSkills);
    return 1;
  }

  testing::CommandOptions options;
  options.cwd = kBenchDir.parent_path();
  const auto result = testing::run_command(
      {"node", (kBenchDir / "skills_peer.mjs").string(), root.string(), std::to_string(kRuns)}, options);
  std::smatch m;
  static const std::regex shape(R"re(\{"seconds":([0-9.e+-]+),"loaded":([0-9]+)\})re");
  if (result.exit_code != 0 || !std::regex_search(result.out, m, shape)) {
    std::fprintf(stderr, "skills_bench: the peer failed (%d): %s%s\n", result.exit_code, result.out.c_str(),
                 result.err.c_str());
    return 1;
  }
  if (std::stoull(m[2]) != loaded) {
    std::fprintf(stderr, "skills_bench: the peer loaded %s files, ours %zu\n", m[2].str().c_str(), loaded);
    return 1;
  }
  const double ours = kSkills / ours_s;
  const double peer = kSkills / std::stod(m[1]);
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
