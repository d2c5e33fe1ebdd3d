/*
 * Checks the directory-listing tool on real files, and its size formatter on fixed values. The
 * fixture tests build a small tree, run the tool with JSON arguments and compare the text and page
 * metadata that come back. They lean on the reply's shape: a header line, a blank line, the rows,
 * another blank line and a count line. Rows can therefore be cut out of the text, and paging can
 * be checked from its last lines.
 */
#include "core/tools/builtin/ls_tool.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "core/tools/builtin/builtin_tool_test_support.hpp"

namespace nyx::tools::builtin {
namespace {

using test::LocalToolTest;

class LsToolTest : public LocalToolTest {
 protected:
  LsTool tool_;
};

// 1280 and 1792 are the exact ties: 1.25 goes down to 1.2 and 1.75 up to 1.8, both to the even
// digit. The unit is chosen before rounding, so 1048575 stays in KB and reads 1024.0KB. GB is the
// largest unit, even for the biggest 64-bit value.
TEST(LsSizeText, OneDecimalRoundedHalfToEven) {
  const std::pair<std::uint64_t, const char*> cases[] = {
      {0, "0B"},
      {512, "512B"},
      {1023, "1023B"},
      {1024, "1.0KB"},
      {1280, "1.2KB"},
      {1536, "1.5KB"},
      {1792, "1.8KB"},
      {1048575, "1024.0KB"},
      {1048576, "1.0MB"},
      {1073741824, "1.0GB"},
      {UINT64_MAX, "17179869184.0GB"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(human_size(bytes), text) << bytes;
}

TEST_F(LsToolTest, DirectoriesFirstThenUnicodeLowerCasedNames) {
  std::filesystem::create_directories(dir_ / "d" / "A");
  std::filesystem::create_directories(dir_ / "d" / "Zed");
  dir_.write("d/b.txt", std::string(1536, 'x'));
  dir_.write("d/a.txt", "a");
  dir_.write("d/alpha", "");
  dir_.write("d/.hidden", "h");
  // Full lower-casing puts "éa" before "Éb"; byte order would not.
  dir_.write("d/Éb", "");
  dir_.write("d/éa", "");
  // The target is relative to the link's own directory, so this points at d/a.txt. The row must
  // still be a link and sort under its own name.
  std::filesystem::create_symlink("a.txt", dir_ / "d" / "lnk");

  const ToolOutput out = run(tool_, {{"path", "d"}});
  ASSERT_TRUE(out.success) << out.content;
  std::vector<std::string> names;
  std::string lines = out.content;
  ASSERT_TRUE(lines.starts_with("Directory: " + shown("d") + "\n\n"));
  // Starts after the blank line under the header and stops at the next blank line, where the line
  // break sits at pos itself. A row's name is what follows its last double space, so the names
  // used here must not contain one.
  for (std::size_t pos = lines.find("\n\n") + 2, end; (end = lines.find('\n', pos)) != pos; pos = end + 1) {
    const std::string line = lines.substr(pos, end - pos);
    names.push_back(line.substr(line.rfind("  ") + 2));
  }
  // The dot sorts before letters, which puts .hidden first among the files and a.txt ahead of
  // alpha.
  EXPECT_EQ(names, (std::vector<std::string>{"A/", "Zed/", ".hidden", "a.txt", "alpha", "b.txt", "lnk", "éa",
                                             "Éb"}));
  // Sizes are right-aligned: 1.5KB and 1B end in the same column, so the padding is part of what
  // is checked.
  EXPECT_NE(out.content.find("\nfile      1.5KB  b.txt\n"), std::string::npos) << out.content;
  EXPECT_NE(out.content.find("\nfile         1B  a.txt\n"), std::string::npos);
  EXPECT_NE(out.content.find("\nlink  "), std::string::npos);
  EXPECT_TRUE(out.content.ends_with("\n9 of 9 entries\n"));
  const auto dir_line = out.content.substr(out.content.find("\n\n") + 2, 6);
  EXPECT_EQ(dir_line, "dir   ");
}

TEST_F(LsToolTest, PagesThroughThreeHundredFiftyEntries) {
  // The zero-padded numbers make name order equal numeric order, so entry n of the listing,
  // counted from 0, is f followed by n.
  for (int i = 0; i < 350; ++i) dir_.write(fmt::format("many/f{:03}", i), "");
  const ToolOutput first = run(tool_, {{"path", "many"}});
  EXPECT_TRUE(
      first.content.ends_with("\n200 of 350 entries\nMore entries available; continue with cursor=200\n"));
  EXPECT_NE(first.content.find("  f199\n"), std::string::npos);
  EXPECT_EQ(first.content.find("  f200\n"), std::string::npos);
  // The cursor is a string while the other positions are numbers. With no limit given, 200 counts
  // as the requested limit too, so nothing is reported as clamped.
  const json::Value page = {{"offset", 0},           {"requested_limit", 200}, {"applied_limit", 200},
                            {"returned_items", 200}, {"total_items", 350},     {"next_cursor", "200"},
                            {"truncated", true},     {"limit_clamped", false}};
  EXPECT_EQ(*first.metadata, (json::Value{{"page", page}}));

  const ToolOutput rest = run(tool_, {{"path", "many"}, {"cursor", "200"}});
  EXPECT_TRUE(rest.content.ends_with("  f349\n\n150 of 350 entries\n"));
  EXPECT_NE(rest.content.find("  f200\n"), std::string::npos);

  // A cursor equal to the total is a valid, empty last page, and its text differs from that of an
  // empty directory. One past the total is refused.
  const ToolOutput at_end = run(tool_, {{"path", "many"}, {"cursor", "350"}});
  EXPECT_EQ(at_end.content, "Directory: " + shown("many") + "\n\n\n0 of 350 entries\n");
  EXPECT_EQ(run(tool_, {{"path", "many"}, {"cursor", "351"}}).content,
            "cursor offset 351 exceeds result length 350");

  // 5000 is cut to 1000 and flagged rather than refused; all 350 entries then fit on one page.
  const ToolOutput clamped = run(tool_, {{"path", "many"}, {"limit", 5000}});
  EXPECT_EQ(clamped.metadata->at("page")["applied_limit"], 1000);
  EXPECT_EQ(clamped.metadata->at("page")["limit_clamped"], true);
  EXPECT_TRUE(clamped.content.ends_with("\n350 of 350 entries\n"));
}

TEST_F(LsToolTest, EmptyDirectoriesAndRefusals) {
  std::filesystem::create_directories(dir_ / "empty");
  dir_.write("file.txt", "x");
  const ToolOutput empty = run(tool_, {{"path", "empty"}});
  EXPECT_EQ(empty.content, "Directory: " + shown("empty") + "\n\n(empty directory)\n");
  EXPECT_EQ(empty.metadata->at("page")["total_items"], 0);
  // On the last page the member is present and null, not left out.
  EXPECT_EQ(empty.metadata->at("page")["next_cursor"], nullptr);

  // A path of another type lists the root.
  EXPECT_TRUE(run(tool_, {{"path", 7}}).content.starts_with("Directory: " + root_ + "\n\n"));

  struct Case {
    json::Value args;
    std::string prefix;
  };
  // The last case has both a bad cursor and a path that cannot be resolved; the cursor's message
  // must win, which fixes the order of the checks.
  const Case cases[] = {
      {{{"path", "file.txt"}}, "Failed to read directory " + shown("file.txt") + ": "},
      {{{"path", "missing"}}, "Failed to read directory " + shown("missing") + ": "},
      {{{"path", "../.."}}, "Failed to resolve path: "},
      {{{"limit", 0}}, "limit must be a positive integer"},
      {{{"cursor", "later"}, {"path", "../.."}}, "cursor is invalid or expired"},
  };
  for (const auto& c : cases) {
    const ToolOutput out = run(tool_, c.args);
    EXPECT_FALSE(out.success);
    EXPECT_TRUE(out.content.starts_with(c.prefix)) << out.content;
    EXPECT_FALSE(out.metadata);
  }
}

}  // namespace
}  // namespace nyx::tools::builtin
