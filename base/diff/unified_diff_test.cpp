/*
 * Tests unified_diff in two ways: small inputs are compared with the exact output, while for
 * larger ones apply_diff replays the hunks over the old text and the result must equal the new
 * text.
 */
#include "base/diff/unified_diff.hpp"

#include <gtest/gtest.h>

#include <string>

namespace nyx::diff {
namespace {

std::string lines(int from, int to) {
  std::string out;
  for (int i = from; i <= to; ++i) out += "line " + std::to_string(i) + "\n";
  return out;
}

// Applies a unified diff to `old_text`, so any diff can be checked for
// correctness without fixing its exact hunks.
std::string apply_diff(const std::string& old_text, const std::string& diff) {
  auto split = [](const std::string& text) {
    std::vector<std::string> out;
    for (std::size_t s = 0; s < text.size();) {
      auto e = text.find('\n', s);
      e = e == std::string::npos ? text.size() : e + 1;
      out.push_back(text.substr(s, e - s));
      s = e;
    }
    return out;
  };
  const auto old_lines = split(old_text);
  std::vector<std::pair<char, std::string>> entries;
  for (const auto& line : split(diff)) {
    if (line.rfind("--- ", 0) == 0 || line.rfind("+++ ", 0) == 0) continue;
    if (line[0] == '\\') {
      entries.back().second.pop_back();  // the line before has no newline
    } else {
      entries.emplace_back(line[0], line.rfind("@@", 0) == 0 ? line : line.substr(1));
    }
  }
  std::string out;
  std::size_t next = 0;
  for (const auto& [tag, body] : entries) {
    if (tag == '@') {
      // Skips "@@ -" to read the old side's start. It counts from one, so the lines up to start -
      // 1 are copied before the hunk; an empty range names the line before it, so there the copy
      // includes line start.
      const std::size_t start = std::stoul(body.substr(4));
      const auto comma = body.find(',');
      // A comma after the first space belongs to the new range: "@@ -1 +1,2 @@" has an old count
      // of 1.
      const std::size_t count = comma < body.find(' ', 4) ? std::stoul(body.substr(comma + 1)) : 1;
      while (next < (count == 0 ? start : start - 1)) out += old_lines[next++];
    } else if (tag == '+') {
      out += body;
    } else {
      if (tag == ' ') out += body;
      // Kept and removed lines both use up an old line.
      ++next;
    }
  }
  while (next < old_lines.size()) out += old_lines[next++];
  return out;
}

TEST(UnifiedDiff, SmallCases) {
  EXPECT_EQ(unified_diff("same\n", "same\n"), "");
  EXPECT_EQ(unified_diff("", "a\n"), "--- before\n+++ after\n@@ -0,0 +1 @@\n+a\n");
  EXPECT_EQ(unified_diff("a\nb\nc\n", "a\nB\nc\n"),
            "--- before\n+++ after\n@@ -1,3 +1,3 @@\n a\n-b\n+B\n c\n");
  // The line feed is part of the line, so b with and without it are different lines.
  EXPECT_EQ(unified_diff("a\nb", "a\nb\n"),
            "--- before\n+++ after\n@@ -1,2 +1,2 @@\n a\n-b\n\\ No newline at end of file\n+b\n");
}

// 19 unchanged lines lie between the two edits, more than the 6 that would still join them, so
// there are two hunks of 7 lines a side: 2 to 8 and 22 to 28.
TEST(UnifiedDiff, HunksAndContext) {
  const std::string old_text = lines(1, 30);
  std::string new_text = old_text;
  new_text.replace(new_text.find("line 5\n"), 7, "LINE 5\n");
  new_text.replace(new_text.find("line 25\n"), 8, "LINE 25\n");
  const auto d = unified_diff(old_text, new_text);
  EXPECT_NE(d.find("@@ -2,7 +2,7 @@\n line 2\n line 3\n line 4\n-line 5\n+LINE 5\n line 6\n"),
            std::string::npos);
  EXPECT_NE(d.find("@@ -22,7 +22,7 @@\n"), std::string::npos);
  EXPECT_EQ(apply_diff(old_text, d), new_text);
}

TEST(UnifiedDiff, BeyondTheSearchBoundStillCorrect) {
  const std::string old_text = lines(1, 3000);
  std::string new_text;
  for (int i = 1; i <= 3000; ++i) new_text += (i % 2 ? "odd " : "line ") + std::to_string(i) + "\n";
  // Every odd line differs, so the script needs 1500 removals and 1500 additions. That is over 64
  // and over the default 1024, so both calls take the fallback.
  const auto d = unified_diff(old_text, new_text, {.max_edit_cost = 64});
  EXPECT_EQ(apply_diff(old_text, d), new_text);
  EXPECT_EQ(apply_diff(old_text, unified_diff(old_text, new_text)), new_text);
}

}  // namespace
}  // namespace nyx::diff
