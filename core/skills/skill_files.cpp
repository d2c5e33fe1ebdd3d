#include "core/skills/skill_files.hpp"

#include <algorithm>
#include <set>
#include <system_error>

#include <fmt/format.h>

#include "base/error.hpp"
#include "base/log.hpp"

namespace nyx::skills {
namespace {

namespace fs = std::filesystem;
constexpr std::string_view kSkillWalkLogTarget = "nyx_code_core::skills::registry";

struct Walk {
  std::size_t max_depth;
  std::set<fs::path> walked;  // canonical directories entered
  std::vector<fs::path> found;

  // Whether `dir` is new to the walk and not too deep.
  bool admit(const fs::path& dir, std::size_t depth) {
    std::error_code ec;
    fs::path canonical = fs::canonical(dir, ec);
    if (!ec && !walked.insert(canonical).second) {
      NYX_LOG(Warn, kSkillWalkLogTarget, "Skipped skill directory already walked (link cycle)",
              {"path", dir.string()});
      return false;
    }
    if (depth > max_depth) {
      NYX_LOG(Warn, kSkillWalkLogTarget, "Skipped skill directory nested too deep", {"path", dir.string()},
              {"max_depth", max_depth});
      return false;
    }
    return true;
  }

  void directory(const fs::path& dir, std::size_t depth) {
    std::vector<fs::path> entries;
    try {
      fs::directory_iterator it(dir), end;
      for (; it != end; ++it) entries.push_back(it->path());
    } catch (const std::exception& e) {
      throw Error(fmt::format("Failed to read directory: {}", dir.string()), e);
    }
    std::sort(entries.begin(), entries.end());
    for (const fs::path& entry : entries) {
      std::error_code kind_ec;
      if (fs::is_directory(entry, kind_ec)) {
        if (!admit(entry, depth + 1)) continue;
        fs::path skill_md = entry / "SKILL.md";
        if (fs::is_regular_file(skill_md, kind_ec)) found.push_back(skill_md);
        directory(entry, depth + 1);
      } else if (entry.extension() == ".md") {
        found.push_back(entry);
      }
    }
  }
};

}  // namespace

std::vector<fs::path> collect_skill_files(const fs::path& dir, std::size_t max_depth) {
  Walk walk{max_depth, {}, {}};
  if (walk.admit(dir, 0)) walk.directory(dir, 0);
  std::sort(walk.found.begin(), walk.found.end());
  walk.found.erase(std::unique(walk.found.begin(), walk.found.end()), walk.found.end());
  return std::move(walk.found);
}

}  // namespace nyx::skills
