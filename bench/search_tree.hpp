#pragma once

// The generated tree the search benchmarks share: 60,000 files in 3,000
// directories of a repository with an ignore file, C-like lines with a rare
// "needle_marker" line, the same on every run.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include <fmt/format.h>

#include "testing/command.hpp"

namespace nyx::bench {

inline constexpr int kSearchTreeTop = 60, kSearchTreeSub = 50, kSearchTreeFilesPerDir = 20;
inline constexpr int kSearchTreeDirectories = kSearchTreeTop * kSearchTreeSub;
inline constexpr int kSearchTreeFiles = kSearchTreeDirectories * kSearchTreeFilesPerDir;

inline void generate_search_tree(const std::filesystem::path& root) {
  namespace fs = std::filesystem;
  fs::create_directories(root / ".git");
  std::ofstream(root / ".gitignore") << "*.o\ngenerated/\n";
  std::uint64_t seed = 42;
  const auto next = [&] {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    return seed >> 33;
  };
  std::string content;
  for (int t = 0; t < kSearchTreeTop; ++t) {
    for (int s = 0; s < kSearchTreeSub; ++s) {
      const fs::path dir = root / fmt::format("mod{}", t) / fmt::format("part{}", s);
      fs::create_directories(dir);
      for (int f = 0; f < kSearchTreeFilesPerDir; ++f) {
        content.clear();
        const int lines = 20 + static_cast<int>(next() % 60);
        for (int l = 0; l < lines; ++l) {
          const auto r = next();
          if (r % 7 == 0) {
            content += fmt::format("int compute_{}(int value) {{ return value * {}; }}\n", r % 1000, r % 97);
          } else if (r % 5000 == 1) {
            content += "    // needle_marker: rare text to find\n";
          } else {
            content += fmt::format("    value_{} = helper(value_{}, {}); /* step {} */\n", r % 313, r % 71,
                                   r % 13, l);
          }
        }
        const char* ext = f % 4 == 0 ? ".h" : f % 4 == 1 ? ".c" : f % 4 == 2 ? ".txt" : ".o";
        std::ofstream(dir / fmt::format("file{}{}", f, ext)) << content;
      }
    }
  }
}

// What the peer search finds in the tree, as "path:line:text" lines.
inline std::string rg_output(const std::filesystem::path& root, const std::string& pattern) {
  return testing::run_command({"rg", "--hidden", "--no-follow", "-n", "--no-config", "-e", pattern, "."},
                              {.cwd = root})
      .out;
}

}  // namespace nyx::bench
