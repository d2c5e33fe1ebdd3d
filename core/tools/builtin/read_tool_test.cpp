#include "core/tools/builtin/read_tool.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <fmt/format.h>

#include "core/tools/builtin/builtin_tool_test_support.hpp"

namespace nyx::tools::builtin {
namespace {

using test::LocalToolTest;

// "line1\n" ... "lineN\n"
std::string numbered_lines(int n, const char* ending = "\n") {
  std::string out;
  for (int i = 1; i <= n; ++i) out += fmt::format("line{}{}", i, ending);
  return out;
}

class ReadToolTest : public LocalToolTest {
 protected:
  // GoogleTest builds a new fixture for each test, so no tool instance is carried from one test to
  // the next.
  ReadTool tool_;
};

TEST_F(ReadToolTest, RefusalsAndTheEndOfTheFile) {
  dir_.write("empty.txt", "");
  dir_.write("five.txt", numbered_lines(5));
  struct Case {
    json::Value args;
    bool success;
    std::string content;
  };
  // Offset 5 in a five-line file skips exactly what is there and succeeds with an end notice,
  // whereas offset 7 lies beyond the end and is an error. A null offset counts as given, so it is
  // refused instead of falling back to the default.
  const Case cases[] = {
      {{{"file_path", "empty.txt"}}, true, "(end of file: offset 0 equals file length)\n"},
      {{{"file_path", "five.txt"}, {"offset", 5}}, true, "(end of file: offset 5 equals file length)\n"},
      {{{"file_path", "five.txt"}, {"offset", 7}}, false, "Offset 7 exceeds file length (5 lines)"},
      {json::Value::object(), false, "file_path parameter is required"},
      {{{"file_path", 3}}, false, "file_path parameter is required"},
      {{{"file_path", "five.txt"}, {"offset", "2"}}, false, "offset must be a non-negative integer"},
      {{{"file_path", "five.txt"}, {"offset", nullptr}}, false, "offset must be a non-negative integer"},
      {{{"file_path", "five.txt"}, {"offset", -1}}, false, "offset must be a non-negative integer"},
      {{{"file_path", "five.txt"}, {"limit", 0}}, false, "limit must be a positive integer"},
      {{{"file_path", "five.txt"}, {"limit", 1.5}}, false, "limit must be a positive integer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    const ToolOutput out = run(tool_, c.args);
    EXPECT_EQ(out.success, c.success);
    EXPECT_EQ(out.content, c.content);
    // Metadata comes with success only; a refusal carries just its message, and error_kind stays
    // unset in both cases.
    EXPECT_EQ(out.metadata.has_value(), c.success);
    EXPECT_FALSE(out.error_kind);
  }
  const ToolOutput empty = run(tool_, {{"file_path", "empty.txt"}});
  // The record is compared as a whole, so an extra key fails the test too. The end was reached,
  // hence total_lines is a number (0) and next_offset is null; output_bytes, expected below for a
  // page with lines, is absent here.
  const json::Value range = {{"offset", 0},         {"requested_limit", 2000}, {"applied_limit", 2000},
                             {"returned_lines", 0}, {"next_offset", nullptr},  {"eof", true},
                             {"total_lines", 0},    {"limit_clamped", false}};
  EXPECT_EQ(*empty.metadata, (json::Value{{"source_anchors", {"empty.txt"}}, {"range", range}}));
}

TEST_F(ReadToolTest, PagesOfTwoThousandLines) {
  // 2500 lines make one full default window of 2000 and a second page of 500.
  dir_.write("src/long.txt", numbered_lines(2500));
  const ToolOutput first = run(tool_, {{"file_path", "src/long.txt"}});
  ASSERT_TRUE(first.success) << first.content;
  EXPECT_TRUE(first.content.starts_with("     1\tline1\n     2\tline2\n")) << first.content.substr(0, 40);
  // The number column is padded to six characters before the tab. The continuation notice names
  // the offset to ask for next, the same value as next_offset.
  EXPECT_TRUE(
      first.content.ends_with("  2000\tline2000\n\n... (more lines available; continue with offset=2000)\n"));
  // total_lines is null because reading stopped before the end of the file, so the count is not
  // known yet.
  const json::Value first_range = {{"offset", 0},
                                   {"requested_limit", 2000},
                                   {"applied_limit", 2000},
                                   {"returned_lines", 2000},
                                   {"next_offset", 2000},
                                   {"eof", false},
                                   {"total_lines", nullptr},
                                   {"limit_clamped", false},
                                   {"output_bytes", first.content.size()}};
  EXPECT_EQ(first.metadata->at("range"), first_range);
  EXPECT_EQ(first.metadata->at("source_anchors"), json::Value({"src/long.txt"}));

  // The second page, asked with a limit above the cap.
  const ToolOutput second = run(tool_, {{"file_path", "src/long.txt"}, {"offset", 2000}, {"limit", 5000}});
  EXPECT_TRUE(second.content.starts_with("  2001\tline2001\n"));
  EXPECT_TRUE(second.content.ends_with("  2500\tline2500\n"));
  const auto& range = second.metadata->at("range");
  EXPECT_EQ(range["returned_lines"], 500);
  EXPECT_EQ(range["eof"], true);
  EXPECT_EQ(range["total_lines"], 2500);
  EXPECT_EQ(range["next_offset"], nullptr);
  // The limit as asked is kept beside the one used, so the caller can tell that 5000 was cut to
  // 2000.
  EXPECT_EQ(range["requested_limit"], 5000);
  EXPECT_EQ(range["applied_limit"], 2000);
  EXPECT_EQ(range["limit_clamped"], true);

  // Exactly one window long: no notice.
  dir_.write("exact.txt", numbered_lines(2000));
  const ToolOutput exact = run(tool_, {{"file_path", "exact.txt"}});
  EXPECT_TRUE(exact.content.ends_with("  2000\tline2000\n"));
  // A full window alone does not mean that more follows: with 2000 lines in the file, the tool
  // must notice the end and offer no next page.
  EXPECT_EQ(exact.metadata->at("range")["next_offset"], nullptr);
  EXPECT_EQ(exact.metadata->at("range")["total_lines"], 2000);
}

TEST_F(ReadToolTest, LineEndingsLongLinesAndFilesThatAreNoText) {
  // "é" takes bytes 1999 and 2000 of the long line: it goes whole.
  const std::string long_line = std::string(1999, 'a') + "é" + std::string(1000, 'b');
  dir_.write("mixed.txt", "one\r\ntwo\r\n" + long_line + "\nlast");
  const ToolOutput out = run(tool_, {{"file_path", "mixed.txt"}, {"offset", 1}});
  // Offset 1 skips "one". The carriage return is gone from "two", the 3001-byte line is cut to its
  // 1999 leading letters since a cut at 2000 bytes would split the two-byte character, and "last"
  // gains the newline it lacked in the file.
  EXPECT_EQ(out.content, "     2\ttwo\n     3\t" + std::string(1999, 'a') + "\n     4\tlast\n");

  // The explicit length is needed because the literal holds NUL bytes; built from the pointer
  // alone, the string would end at the first of them.
  const std::string png = std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
  dir_.write("image.png", png);
  const ToolOutput image = run(tool_, {{"file_path", "image.png"}});
  EXPECT_FALSE(image.success);
  // Only the prefix is checked; the reason after the colon is left open.
  EXPECT_TRUE(image.content.starts_with("Failed to read file " + shown("image.png") + ": ")) << image.content;
  EXPECT_TRUE(image.attachments.empty());

  const ToolOutput missing = run(tool_, {{"file_path", "nope.txt"}});
  EXPECT_TRUE(missing.content.starts_with("Failed to read file " + shown("nope.txt") + ": "))
      << missing.content;
}

TEST_F(ReadToolTest, LinksAreFollowedOnlyInsideTheWorkspace) {
  // A second temporary directory, so its files exist but lie outside the workspace rooted at dir_.
  nyx::testing::TempDir outside;
  outside.write("secret.txt", "secret\n");
  dir_.write("real.txt", "inside\n");
  // A relative link target is resolved from the link's own directory, so this one stays within the
  // workspace.
  std::filesystem::create_symlink("real.txt", dir_ / "alias.txt");
  std::filesystem::create_symlink(outside / "secret.txt", dir_ / "escape.txt");

  EXPECT_EQ(run(tool_, {{"file_path", "alias.txt"}}).content, "     1\tinside\n");
  // Three ways out: through a link, by absolute path, and by a parent step.
  for (const std::string& path :
       {std::string("escape.txt"), (outside / "secret.txt").string(), std::string("../x")}) {
    const ToolOutput out = run(tool_, {{"file_path", path}});
    EXPECT_FALSE(out.success) << path;
    // The newline matters: a refusal may name secret.txt, and searching for "secret" alone would
    // match that path instead of the file's content.
    EXPECT_EQ(out.content.find("secret\n"), std::string::npos);
  }
  // The parent step already fails in path resolution, which has its own message, before any read
  // is tried.
  EXPECT_TRUE(run(tool_, {{"file_path", "../x"}}).content.starts_with("Failed to resolve path: "));
}

// A 1 GiB file (a sparse tail after its lines) read at line 1,000,000: the
// local text reader reads only up to the window, while a whole-file read of
// the same file is refused for its size, so the window cannot have come from
// one.
TEST_F(ReadToolTest, AWindowDeepInAHugeFileIsReadWithoutTheWholeFile) {
  const auto path = dir_ / "huge.log";
  {
    // The stream lives in an inner scope so that it is flushed and closed before the file is
    // resized.
    std::ofstream out(path, std::ios::binary);
    std::string block;
    for (int i = 1; i <= 1'002'001; ++i) {
      fmt::format_to(std::back_inserter(block), "L{}\n", i);
      // Writing in pieces of about 1 MiB keeps the buffer small without one stream write per line.
      if (block.size() > (1 << 20)) {
        out << block;
        block.clear();
      }
    }
    out << block;
  }
  // Growing the file adds bytes that read as zero, which file systems with sparse files need not
  // store.
  std::filesystem::resize_file(path, 1ull << 30);

  const ToolOutput out = run(tool_, {{"file_path", "huge.log"}, {"offset", 1'000'000}});
  ASSERT_TRUE(out.success) << out.content;
  EXPECT_TRUE(out.content.starts_with("1000001\tL1000001\n1000002\tL1000002\n"));
  EXPECT_TRUE(out.content.ends_with(
      "1002000\tL1002000\n\n... (more lines available; continue with offset=1002000)\n"));
  EXPECT_EQ(out.metadata->at("range")["returned_lines"], 2000);

  workspace::WorkspaceServicesBuilder whole_reads_only;
  // The cast assigns only the WorkspaceHandles part of the builder. The capability flag is not set
  // by this, so can_read is switched on by hand below.
  static_cast<workspace::WorkspaceHandles&>(whole_reads_only) = *services_;
  whole_reads_only.text_reader = nullptr;
  whole_reads_only.can_read = true;
  const ToolOutput whole = test::run_tool(rt_, tool_, {{"file_path", "huge.log"}, {"offset", 1'000'000}},
                                          whole_reads_only.build());
  // Same file and arguments as above, with only the services changed: without a text reader the
  // read fails, which shows that the first result depended on it.
  EXPECT_FALSE(whole.success);
  EXPECT_TRUE(whole.content.starts_with("Failed to read file " + shown("huge.log") + ": ")) << whole.content;
}

}  // namespace
}  // namespace nyx::tools::builtin
