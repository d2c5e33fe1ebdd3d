/*
 * Tests the edit tool at two levels: the pure counting and replacing functions on plain strings,
 * then whole tool calls through the fixture. A table-driven call goes from arguments to the
 * returned text, then to the metadata and finally to the file on disk, so a reply that disagrees
 * with the file fails. The last test swaps the fixture's services for a store whose conditional
 * writes fail, and must do so before its first call. Expected paths in messages go through
 * shown(), while metadata holds the path as the caller gave it.
 */
#include "core/tools/builtin/edit_tool.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/tools/builtin/builtin_tool_test_support.hpp"

namespace nyx::tools::builtin {
namespace {

using test::LocalToolTest;

class EditToolTest : public LocalToolTest {
 protected:
  EditTool tool_;
};

// For "aa" in "aaaa" the matches start at 0 and 2; the one at 1 overlaps and is skipped, so the
// count is 2 and replacing only the first leaves "b" + "aa".
TEST(EditOccurrences, NonOverlappingAndAtEveryCharacterBoundaryForAnEmptyNeedle) {
  struct Case {
    std::string text, needle, replacement;
    std::uint64_t count;
    std::string first, all;
  };
  const Case cases[] = {
      {"aaaa", "aa", "b", 2, "baa", "bb"},
      {"abc", "", "x", 4, "xabc", "xaxbxcx"},
      {"", "", "new", 1, "new", "new"},
      {"é€", "", "|", 3, "|é€", "|é|€|"},      // boundaries of characters, not bytes
      {"a.a", "a", "aa", 2, "aa.a", "aa.aa"},  // a replacement is not searched again
      {"x", "y", "z", 0, "x", "x"},
  };
  // Both modes run on the same input, so the row with count 0 also proves that a missing needle
  // gives the text back unchanged.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text + " / " + c.needle);
    EXPECT_EQ(count_occurrences(c.text, c.needle), c.count);
    EXPECT_EQ(replace_occurrences(c.text, c.needle, c.replacement, false), c.first);
    EXPECT_EQ(replace_occurrences(c.text, c.needle, c.replacement, true), c.all);
  }
}

TEST_F(EditToolTest, ReplacesOneOrEveryOccurrenceAndSaysSo) {
  struct Case {
    std::string before;
    json::Value args;  // file_path added
    // A format pattern: its {} is filled with the shown path of the file.
    std::string content;
    std::string after;  // the file after the call
  };
  // The rows also fix the less obvious rules: the string "true" does not switch replace_all on,
  // equal old and new strings still count as a success, and line endings are matched byte for
  // byte, so "a\nb" is not found in "a\r\nb".
  const Case cases[] = {
      {"foo bar foo",
       {{"old_string", "foo"}, {"new_string", "baz"}},
       "old_string found 2 times in {}. Use replace_all=true to replace all occurrences, or provide a more "
       "specific string.",
       "foo bar foo"},
      {"foo bar foo",
       {{"old_string", "foo"}, {"new_string", "baz"}, {"replace_all", true}},
       "Replaced 2 occurrence(s) in {}",
       "baz bar baz"},
      {"foo bar foo",
       {{"old_string", "foo"}, {"new_string", "baz"}, {"replace_all", "true"}},
       "old_string found 2 times in {}. Use replace_all=true to replace all occurrences, or provide a more "
       "specific string.",
       "foo bar foo"},
      {"one two",
       {{"old_string", "two"}, {"new_string", "2"}, {"replace_all", true}},
       "Replaced 1 occurrence(s) in {}",
       "one 2"},
      {"one two",
       {{"old_string", "two"}, {"new_string", "two"}},
       "Replaced 1 occurrence(s) in {}",
       "one two"},
      {"a\r\nb\r\n",
       {{"old_string", "a\nb"}, {"new_string", "c"}},
       "old_string not found in {}",
       "a\r\nb\r\n"},
      {"a\r\nb\r\n",
       {{"old_string", "a\r\nb"}, {"new_string", "c\r\nd"}},
       "Replaced 1 occurrence(s) in {}",
       "c\r\nd\r\n"},
      {"", {{"old_string", ""}, {"new_string", "fresh\n"}}, "Replaced 1 occurrence(s) in {}", "fresh\n"},
      {"abc",
       {{"old_string", ""}, {"new_string", "x"}},
       "old_string found 4 times in {}. Use replace_all=true to replace all occurrences, or provide a more "
       "specific string.",
       "abc"},
      {"abc",
       {{"old_string", ""}, {"new_string", "x"}, {"replace_all", true}},
       "Replaced 4 occurrence(s) in {}",
       "xaxbxcx"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    // Written afresh for each row, because the row before may have changed the same file.
    dir_.write("f.txt", c.before);
    json::Value args = c.args;
    args["file_path"] = "f.txt";
    const ToolOutput out = run(tool_, args);
    // The pattern comes from the table at run time, so fmt needs runtime() to accept it.
    const std::string expected = fmt::format(fmt::runtime(c.content), shown("f.txt"));
    EXPECT_EQ(out.content, expected);
    // Success is derived from the message: in this table exactly the successful rows begin with
    // "Replaced".
    EXPECT_EQ(out.success, expected.starts_with("Replaced"));
    EXPECT_EQ(dir_.read("f.txt"), c.after);
    if (out.success) {
      // The metadata carries the whole text before and after, not just the replaced part.
      EXPECT_EQ(*out.metadata,
                (json::Value{{"file_path", "f.txt"}, {"before", c.before}, {"after", c.after}}));
    } else {
      EXPECT_FALSE(out.metadata);
    }
  }
}

TEST_F(EditToolTest, RefusalsLeaveTheWorkspaceAlone) {
  struct Case {
    json::Value args;
    std::string prefix;
  };
  // Each row gets past the checks of the rows above it: a null new_string counts as absent, the
  // absolute path fails while being resolved, and x.txt resolves but cannot be read.
  const Case cases[] = {
      {{{"old_string", "a"}, {"new_string", "b"}}, "file_path parameter is required"},
      {{{"file_path", "x.txt"}, {"new_string", "b"}}, "old_string parameter is required"},
      {{{"file_path", "x.txt"}, {"old_string", "a"}, {"new_string", nullptr}},
       "new_string parameter is required"},
      {{{"file_path", "/etc/passwd"}, {"old_string", "a"}, {"new_string", "b"}}, "Failed to resolve path: "},
      {{{"file_path", "x.txt"}, {"old_string", "a"}, {"new_string", "b"}},
       "Failed to read file " + shown("x.txt") + ": "},
  };
  for (const auto& c : cases) {
    const ToolOutput out = run(tool_, c.args);
    EXPECT_FALSE(out.success);
    // Only the start is compared, since the path and read failures append a reason that is not
    // fixed here.
    EXPECT_TRUE(out.content.starts_with(c.prefix)) << out.content;
    EXPECT_FALSE(out.error_kind);
  }
  // The failed edit of x.txt must not have created it.
  EXPECT_TRUE(std::filesystem::is_empty(dir_.path()));
}

TEST_F(EditToolTest, WriteFailuresOnAVersionedStore) {
  auto store = std::make_shared<test::FailingVersionedStore>();
  // The test keeps its own pointer to the store, so it can change the failure later and read what
  // the tool sent.
  services_ = test::with_versioned_store(*services_, store);
  const json::Value args = {{"file_path", "v.txt"}, {"old_string", "a"}, {"new_string", "b"}};

  const ToolOutput conflict = run(tool_, args);
  EXPECT_EQ(conflict.content,
            "Concurrent modification detected on " + shown("v.txt") +
                ": the file changed between read and write. Re-read the file and retry the edit.");
  EXPECT_EQ(conflict.error_kind, ToolErrorKind(ToolErrorKind::VersionConflict{"v.txt", "v1", "v2"}));
  EXPECT_FALSE(conflict.success);
  EXPECT_FALSE(conflict.metadata);

  // From here the write fails for a reason other than the version, which must give a plain error
  // without the conflict's kind.
  store->broken = true;
  EXPECT_EQ(run(tool_, args), ToolOutput::error("Failed to write file " + shown("v.txt") + ": disk full"));
  // One entry per call: after a conflict the tool does not write again by itself, and each write
  // carried the version it had read.
  EXPECT_EQ(store->expected_versions, (std::vector<std::string>{"v1", "v1"}));
}

}  // namespace
}  // namespace nyx::tools::builtin
