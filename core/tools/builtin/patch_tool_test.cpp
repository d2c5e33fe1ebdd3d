// The patch tool on real files: accepted diffs give the bytes GNU patch gives
// for the same file and diff, refused ones the exact texts and an untouched file.
#include "core/tools/builtin/patch_tool.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/debug/quote.hpp"
#include "core/tools/builtin/builtin_tool_test_support.hpp"
#include "core/tools/builtin/unified_diff.hpp"
#include "core/workspace/services.hpp"
#include "testing/command.hpp"
#include "testing/temp_dir.hpp"

namespace nyx::tools::builtin {
namespace {

// Runs the patch tool on files in the fixture's directory and can produce a reference result with
// the system's patch command, which must therefore be installed.
class PatchToolTest : public test::LocalToolTest {
 protected:
  ToolOutput patch(const std::string& file, const std::string& diff) {
    return run(tool_, {{"file_path", file}, {"diff", diff}});
  }

  // The file GNU patch makes of `before` and `diff`, with no fuzz.
  std::string gnu_patch(const std::string& before, const std::string& diff) const {
    // Works in its own scratch directory, so the reference run cannot touch the file that the tool
    // under test has just patched.
    testing::TempDir scratch("nyx-gnu-patch");
    scratch.write("target", before);
    // GNU patch wants every diff line ended; the last one means the same either way.
    scratch.write("change.diff", diff.ends_with('\n') ? diff : diff + "\n");
    // A fuzz of 0 makes the command refuse context that does not match exactly, as the tool does.
    // The result goes to a separate file, which leaves the target as it was.
    const auto r = testing::run_command({"patch", "-s", "-F", "0", "--no-backup-if-mismatch", "-o",
                                         (scratch / "out").string(), (scratch / "target").string(), "-i",
                                         (scratch / "change.diff").string()});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    return scratch.read("out");
  }

  PatchTool tool_;
};

// Puts a carriage return before each line feed, including one that already has it, so callers pass
// text with plain LF endings.
std::string with_crlf_lines(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

TEST_F(PatchToolTest, AcceptedDiffsGiveTheBytesGnuPatchGives) {
  // The marker speaks of the diff line just before it. After a removed line it describes the old
  // file, after an added line the new one, and after a context line both.
  constexpr auto kNoEol = "\\ No newline at end of file\n";
  struct Case {
    std::string name, before, diff, after;
    std::size_t hunks = 1;
  };
  const std::vector<Case> cases = {
      {"schema example", "line1\nold_line\nline3\n", "@@ -1,3 +1,3 @@\n line1\n-old_line\n+new_line\n line3",
       "line1\nnew_line\nline3\n"},
      {"file headers and a section heading", "line1\nold_line\nline3\n",
       "--- a/f.txt\n+++ b/f.txt\n@@ -1,3 +1,3 @@ heading\n line1\n-old_line\n+new_line\n line3\n",
       "line1\nnew_line\nline3\n"},
      {"count 1 without a comma", "a\nb\nc\n", "@@ -2 +2 @@\n-b\n+B\n", "a\nB\nc\n"},
      {"insertion after a line", "a\nb\n", "@@ -1,0 +2,1 @@\n+x\n", "a\nx\nb\n"},
      {"insertion at the top", "a\n", "@@ -0,0 +1 @@\n+top\n", "top\na\n"},
      {"two hunks shifting lines", "1\n2\n3\n4\n5\n6\n7\n8\n9\n",
       "@@ -2,2 +2,3 @@\n 2\n+2a\n 3\n@@ -7,3 +8,2 @@\n 7\n-8\n 9\n", "1\n2\n2a\n3\n4\n5\n6\n7\n9\n", 2},
      {"no final newline kept", "a\nb", std::string("@@ -1,2 +1,2 @@\n a\n-b\n") + kNoEol + "+B\n" + kNoEol,
       "a\nB"},
      {"final newline added", "a\nb", std::string("@@ -1,2 +1,2 @@\n a\n-b\n") + kNoEol + "+B\n", "a\nB\n"},
      {"final newline removed", "a\nb\n", std::string("@@ -1,2 +1,2 @@\n a\n-b\n+B\n") + kNoEol, "a\nB"},
      {"context-only marker", "a\nb", std::string("@@ -1,2 +1,3 @@\n+z\n a\n b\n") + kNoEol, "z\na\nb"},
      {"every line removed", "a\nb\n", "@@ -1,2 +0,0 @@\n-a\n-b\n", ""},
      {"hunk before an untouched end", "a\nb\nc", "@@ -1 +1 @@\n-a\n+A\n", "A\nb\nc"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    dir_.write("f.txt", c.before);
    const ToolOutput out = patch("f.txt", c.diff);
    EXPECT_TRUE(out.success) << out.content;
    EXPECT_EQ(out.content, fmt::format("Applied {} hunk(s) to {}", c.hunks, shown("f.txt")));
    EXPECT_EQ(dir_.read("f.txt"), c.after);
    // Holds the expected text itself against an independent program, so a wrong entry in the table
    // cannot pass just because the tool makes the same mistake.
    EXPECT_EQ(gnu_patch(c.before, c.diff), c.after);
  }
}

TEST_F(PatchToolTest, CrlfFileKeepsCrlfOnEveryLineAddedLinesIncluded) {
  // The diff has LF endings and the file CRLF. Matching has to ignore that difference, while both
  // added lines must come out with the file's own ending.
  const std::string before = "a\r\nb\r\nc\r\n";
  const std::string diff = "@@ -1,3 +1,4 @@\n a\n-b\n+B\n+B2\n c\n";
  dir_.write("w.txt", before);
  const ToolOutput out = patch("w.txt", diff);
  ASSERT_TRUE(out.success) << out.content;
  EXPECT_EQ(dir_.read("w.txt"), "a\r\nB\r\nB2\r\nc\r\n");
  // GNU patch matches line endings literally: it agrees given the diff in the file's own endings.
  EXPECT_EQ(gnu_patch(before, with_crlf_lines(diff)), "a\r\nB\r\nB2\r\nc\r\n");
  // A diff written with CRLF applies the same here.
  dir_.write("w.txt", before);
  // The file is written afresh first, because the earlier patch already replaced the line this
  // diff removes.
  ASSERT_TRUE(patch("w.txt", with_crlf_lines(diff)).success);
  EXPECT_EQ(dir_.read("w.txt"), "a\r\nB\r\nB2\r\nc\r\n");
}

// A lone carriage return in a CRLF file is part of its line, at the very end too.
TEST_F(PatchToolTest, LinesNoHunkTouchesKeepEveryByte) {
  struct Case {
    std::string before, diff, after;
  };
  const std::vector<Case> cases = {
      {"a\r\nb\r", "@@ -1 +1 @@\n-a\n+A\n", "A\r\nb\r"},
      {"a\r\nx\ry\r\nz\r\r", "@@ -1 +1 @@\n-a\n+A\n", "A\r\nx\ry\r\nz\r\r"},
      {"a\r\nb\r\nc\r", "@@ -2 +2 @@\n-b\n+B\n", "a\r\nB\r\nc\r"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(debug::quote(c.before));
    dir_.write("cr.txt", c.before);
    const ToolOutput out = patch("cr.txt", c.diff);
    ASSERT_TRUE(out.success) << out.content;
    EXPECT_EQ(dir_.read("cr.txt"), c.after);
    // The diff is converted because the command compares endings literally, and an LF "a" would
    // not match the file's CRLF line.
    EXPECT_EQ(gnu_patch(c.before, with_crlf_lines(c.diff)), c.after);
  }
}

// The leading "./" separates the two path forms: the metadata repeats the argument as given, the
// message shows the normalized path.
TEST_F(PatchToolTest, SuccessCarriesBothTextsAndTheArgumentPath) {
  dir_.write("src/m.txt", "x\n");
  const ToolOutput out = patch("./src/m.txt", "@@ -1 +1 @@\n-x\n+y\n");
  ASSERT_TRUE(out.success);
  EXPECT_EQ(out.content, "Applied 1 hunk(s) to " + shown("src/m.txt"));
  EXPECT_EQ(out.metadata, (json::Value{{"file_path", "./src/m.txt"}, {"before", "x\n"}, {"after", "y\n"}}));
  EXPECT_FALSE(out.error_kind);
}

// An empty file has no final line break and no line a marker could follow,
// so what is added to it ends without one (unlike GNU patch).
TEST_F(PatchToolTest, PatchOfAnEmptyFileEndsWithoutALineBreak) {
  dir_.write("e.txt", "");
  ASSERT_TRUE(patch("e.txt", "@@ -0,0 +1,2 @@\n+x\n+y\n").success);
  EXPECT_EQ(dir_.read("e.txt"), "x\ny");
}

TEST_F(PatchToolTest, RefusedDiffsLeaveTheFileUntouched) {
  struct Case {
    std::string name, before, diff, message;
  };
  // Three lines with a final line feed, shared by the cases whose fault lies in the diff and not
  // in the file's endings.
  const std::string abc = "a\nb\nc\n";
  const std::vector<Case> cases = {
      {"one context line too few", abc, "@@ -1,3 +1,3 @@\n a\n-b\n+B\n",
       R"(Failed to parse diff: Hunk count mismatch in "@@ -1,3 +1,3 @@": header declares old=3, new=3, but body contains old=2, new=2)"},
      {"trailing white space in context", abc, "@@ -1,2 +1,2 @@\n a \n-b\n+B\n",
       R"(Failed to apply patch: Hunk context mismatch at line 1: expected "a ", found "a")"},
      {"removal differs", abc, "@@ -2 +2 @@\n-x\n+B\n",
       R"(Failed to apply patch: Hunk removal mismatch at line 2: expected "x", found "b")"},
      {"context past the end", abc, "@@ -3,2 +3,2 @@\n c\n d\n",
       R"(Failed to apply patch: Hunk context expected line 4 to be "d", but the file ended)"},
      // The first hunk applies; the second refuses the whole patch.
      {"descending hunks", abc, "@@ -3 +3 @@\n-c\n+C\n@@ -1 +1 @@\n-a\n+A\n",
       "Failed to apply patch: Hunk old range starts outside the remaining source at line 1"},
      {"start past the end", abc, "@@ -9 +9 @@\n-c\n+C\n",
       "Failed to apply patch: Hunk old range starts outside the remaining source at line 9"},
      {"new start disagrees", abc, "@@ -1 +5 @@\n-a\n+A\n",
       "Failed to apply patch: Hunk new range starts at line 5, but prior hunks produce line 1"},
      {"mixed endings", "a\r\nb\n", "@@ -1 +1 @@\n-a\n+A\n",
       "Failed to apply patch: Cannot safely patch a file with mixed LF and CRLF line endings"},
      {"line feed first in a CRLF file", "\na\r\n", "@@ -1 +1 @@\n-\n+A\n",
       "Failed to apply patch: Cannot safely patch a file with mixed LF and CRLF line endings"},
      {"CR-only endings", "a\rb\r", "@@ -1 +1 @@\n-a\n+A\n",
       "Failed to apply patch: Cannot safely patch a file with unsupported CR-only line endings"},
      {"no-newline claim on a file that has one", "a\nb\n",
       "@@ -1,2 +1,2 @@\n a\n-b\n\\ No newline at end of file\n+B\n",
       "Failed to apply patch: Patch claims the source has no final newline, but the file does"},
      {"blank line inside a hunk", abc, "@@ -1,2 +1,2 @@\n a\n\n b\n",
       R"(Failed to parse diff: Invalid hunk line prefix at diff line 3: "")"},
      {"unknown prefix", abc, "@@ -1 +1 @@\n*a\tb\n",
       R"(Failed to parse diff: Invalid hunk line prefix at diff line 2: "*a\tb")"},
      {"no hunk at all", abc, "--- a/f\n+++ b/f\n", "Failed to parse diff: No @@ hunk headers found in diff"},
      {"empty diff", abc, "", "Failed to parse diff: No @@ hunk headers found in diff"},
      {"header not closed", abc, "@@ -1,2 +1,2\n a\n b\n",
       "Failed to parse diff: Invalid hunk header: @@ -1,2 +1,2"},
      {"header with one range", abc, "@@ -1,2 @@\n", "Failed to parse diff: Invalid hunk header: @@ -1,2 @@"},
      {"range without its sign", abc, "@@ 1,2 +1,2 @@\n",
       "Failed to parse diff: Invalid range in hunk header: @@ 1,2 +1,2 @@"},
      {"bad start", abc, "@@ -x,2 +1,2 @@\n",
       "Failed to parse diff: Invalid range start in hunk header: @@ -x,2 +1,2 @@"},
      {"bad count", abc, "@@ -1,2 +1, @@\n",
       "Failed to parse diff: Invalid range count in hunk header: @@ -1,2 +1, @@"},
      {"start past 64 bits", abc, "@@ -18446744073709551616 +1 @@\n",
       "Failed to parse diff: Invalid range start in hunk header: @@ -18446744073709551616 +1 @@"},
      {"marker with no line before it", abc, "@@ -1 +1 @@\n\\ No newline at end of file\n-a\n+A\n",
       "Failed to parse diff: No-newline marker has no preceding hunk line at diff line 2"},
      {"second file of a multi-file diff", abc,
       "--- a/f\n+++ b/f\n@@ -1 +1 @@\n-a\n+A\n--- a/g\n+++ b/g\n@@ -1 +1 @@\n-x\n+X\n",
       R"(Failed to parse diff: Hunk count mismatch in "@@ -1 +1 @@": header declares old=1, new=1, but body contains old=2, new=2)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    dir_.write("f.txt", c.before);
    const ToolOutput out = patch("f.txt", c.diff);
    EXPECT_FALSE(out.success);
    EXPECT_EQ(out.content, c.message);
    EXPECT_FALSE(out.metadata);
    EXPECT_FALSE(out.error_kind);
    // Matters most for the descending hunks, where the first one had already applied in memory
    // when the second failed.
    EXPECT_EQ(dir_.read("f.txt"), c.before);
  }
}

TEST_F(PatchToolTest, ArgumentPathAndReadFailures) {
  dir_.write("f.txt", "a\n");
  const std::string diff = "@@ -1 +1 @@\n-a\n+b\n";
  // Arguments that are not an object, and a path that is not a string, give the same message as a
  // missing path.
  EXPECT_EQ(run(tool_, json::Value("f.txt")).content, "file_path parameter is required");
  EXPECT_EQ(run(tool_, {{"file_path", 3}, {"diff", diff}}).content, "file_path parameter is required");
  EXPECT_EQ(run(tool_, {{"file_path", "f.txt"}}).content, "diff parameter is required");
  // The file exists inside the workspace, but the path climbs out of it, so it must be refused
  // before any read.
  EXPECT_TRUE(
      patch("../f.txt", diff).content.starts_with("Failed to resolve path: Workspace boundary violation"))
      << patch("../f.txt", diff).content;
  // The read comes first: a missing file is reported even with a bad diff, and never created.
  const ToolOutput missing = patch("gone.txt", "not a diff");
  EXPECT_TRUE(missing.content.starts_with("Failed to read file " + shown("gone.txt") + ": "))
      << missing.content;
  EXPECT_FALSE(missing.success);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "gone.txt"));
}

// Uses a store that fails on write, because a version conflict cannot be produced reliably with
// plain files. The file v.txt is not created on disk; its content and version come from the store.
TEST_F(PatchToolTest, WriteFailuresOnAVersionedStore) {
  auto store = std::make_shared<test::FailingVersionedStore>();
  services_ = test::with_versioned_store(*services_, store);
  const std::string diff = "@@ -1 +1 @@\n-a\n+b\n";

  const ToolOutput conflict = patch("v.txt", diff);
  EXPECT_EQ(conflict.content,
            "Concurrent modification detected on " + shown("v.txt") +
                ": the file changed between read and write. Re-read the file and retry the patch.");
  // The error kind carries the workspace path, the version that was read and the one found at the
  // write, so a caller can react without parsing the message.
  EXPECT_EQ(conflict.error_kind, ToolErrorKind(ToolErrorKind::VersionConflict{"v.txt", "v1", "v2"}));
  EXPECT_FALSE(conflict.success);
  EXPECT_FALSE(conflict.metadata);

  // Switches the store from a version conflict to an ordinary write error.
  store->broken = true;
  const ToolOutput broken = patch("v.txt", diff);
  // Compares the whole output, so an ordinary failure must carry neither an error kind nor
  // metadata.
  EXPECT_EQ(broken, ToolOutput::error("Failed to write patched file " + shown("v.txt") + ": disk full"));
  // Both writes must have passed on the version their own read returned; a write without it could
  // not detect a conflict.
  EXPECT_EQ(store->expected_versions, (std::vector<std::string>{"v1", "v1"}));
}

// After the required sign, each number may have one plus of its own, and a missing count means 1.
// The header is passed only for error texts, so a dummy serves here.
TEST(UnifiedDiff, HunkRangesReadAnOptionalPlusAndRefuseTheRest) {
  const std::string header = "@@ h @@";
  EXPECT_EQ(parse_hunk_range("-3,4", '-', header), std::make_pair(uint64_t{3}, uint64_t{4}));
  EXPECT_EQ(parse_hunk_range("+7", '+', header), std::make_pair(uint64_t{7}, uint64_t{1}));
  EXPECT_EQ(parse_hunk_range("-+2,+0", '-', header), std::make_pair(uint64_t{2}, uint64_t{0}));
  // The largest 64-bit value is still a legal start; the table of refused diffs covers the value
  // one above it.
  EXPECT_EQ(parse_hunk_range("+18446744073709551615,0", '+', header),
            std::make_pair(UINT64_MAX, uint64_t{0}));
  // The first entry has the wrong sign for an old range. The others fail for a missing number, a
  // space, a second minus, an empty count or a second comma.
  for (const auto* bad : {"+-1", "-", "- 1", "--1", "-1,-1", "-1,", "-1,2,3"}) {
    EXPECT_THROW(parse_hunk_range(bad, '-', header), DiffParseError) << bad;
  }
}

}  // namespace
}  // namespace nyx::tools::builtin
