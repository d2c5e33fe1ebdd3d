/*
 * Runs the write tool on a real directory and checks both the output it returns and the bytes left
 * on disk. The cases cover refused arguments, overwrites, appends with their replays and
 * mismatches, and symbolic links that leave or stay inside the workspace. Messages are compared in
 * full or by a fixed part, so rewording one in the tool fails a test here. The append steps build
 * on the size the previous step left behind, so their order matters.
 */
#include "core/tools/builtin/write_tool.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/tools/builtin/builtin_tool_test_support.hpp"

namespace nyx::tools::builtin {
namespace {

using test::LocalToolTest;

class WriteToolTest : public LocalToolTest {
 protected:
  WriteTool tool_;
};

TEST_F(WriteToolTest, ArgumentRefusalsWriteNothing) {
  struct Case {
    json::Value args;
    std::string message;
  };
  const std::string platform = "expected_offset must be a non-negative byte offset that fits this platform";
  const std::string overwrite_offset = "expected_offset must be omitted or 0 in overwrite mode";
  // Messages are matched as prefixes because the path refusal goes on with details. Content of the
  // wrong type is reported like missing content. In overwrite mode a null or 0.0 offset is refused
  // as well: the key is present, and its value does not read as the integer 0.
  const Case cases[] = {
      {{{"content", "x"}}, "file_path parameter is required"},
      {{{"file_path", "a.txt"}, {"content", 5}}, "content parameter is required"},
      {{{"file_path", "a.txt"}, {"content", "x"}, {"mode", "Append"}},
       "mode must be 'overwrite' or 'append', got 'Append'"},
      {{{"file_path", "a.txt"}, {"content", "x"}, {"expected_offset", nullptr}}, overwrite_offset},
      {{{"file_path", "a.txt"}, {"content", "x"}, {"expected_offset", 5}}, overwrite_offset},
      {{{"file_path", "a.txt"}, {"content", "x"}, {"expected_offset", 0.0}}, overwrite_offset},
      {{{"file_path", "a.txt"}, {"content", "x"}, {"mode", "append"}},
       "expected_offset parameter is required in append mode"},
      {{{"file_path", "a.txt"}, {"content", "x"}, {"mode", "append"}, {"expected_offset", nullptr}},
       platform},
      {{{"file_path", "a.txt"}, {"content", "x"}, {"mode", "append"}, {"expected_offset", 8192.0}}, platform},
      {{{"file_path", "a.txt"}, {"content", "x"}, {"mode", "append"}, {"expected_offset", -1}}, platform},
      {{{"file_path", "a.txt"}, {"content", "x"}, {"mode", "append"}, {"expected_offset", "0"}}, platform},
      {{{"file_path", "../a.txt"}, {"content", "x"}}, "Failed to resolve path: "},
  };
  for (const auto& c : cases) {
    // All cases share the assertions below, so the arguments are put in the trace to tell which
    // one failed.
    SCOPED_TRACE(c.args.dump());
    const ToolOutput out = run(tool_, c.args);
    EXPECT_FALSE(out.success);
    EXPECT_TRUE(out.content.starts_with(c.message)) << out.content;
    EXPECT_FALSE(out.metadata);
  }
  // One check after the loop is enough: a file left behind by any of the refused calls would still
  // be there.
  EXPECT_TRUE(std::filesystem::is_empty(dir_.path()));
}

TEST_F(WriteToolTest, OverwriteCreatesOrReplacesAndCountsLines) {
  // A mode that is no string, and an offset of 0, are overwrites.
  const ToolOutput created =
      run(tool_,
          {{"file_path", "new/dir/a.txt"}, {"content", "one\ntwo\n"}, {"mode", 1}, {"expected_offset", 0}});
  ASSERT_TRUE(created.success) << created.content;
  // Each line is four bytes with its newline, which gives 8. The parent directories did not exist
  // either and were created by the write.
  EXPECT_EQ(created.content, "Wrote 8 bytes (2 lines) to " + shown("new/dir/a.txt"));
  // The whole object is compared to show that "before" is absent: the file did not exist, so the
  // read ahead of the write failed and was ignored.
  EXPECT_EQ(*created.metadata, (json::Value{{"file_path", "new/dir/a.txt"}, {"after", "one\ntwo\n"}}));

  const ToolOutput replaced =
      run(tool_, {{"file_path", "new/dir/a.txt"}, {"content", ""}, {"mode", nullptr}});
  // Empty content is a valid overwrite that leaves an empty file, and the null mode counts as not
  // given.
  EXPECT_EQ(replaced.content, "Wrote 0 bytes (0 lines) to " + shown("new/dir/a.txt"));
  EXPECT_EQ(replaced.metadata->at("before"), "one\ntwo\n");
  EXPECT_EQ(dir_.read("new/dir/a.txt"), "");
}

// The file goes from 11 bytes to 14 with the chunk and to 15 with the "!"; the refused calls and
// the replay leave it as it is.
TEST_F(WriteToolTest, AppendsAtTheExpectedOffsetAndRecognisesARetriedChunk) {
  dir_.write("log.txt", "hello world");  // 11 bytes
  const json::Value chunk = {
      {"file_path", "log.txt"}, {"content", "abc"}, {"mode", "append"}, {"expected_offset", 11}};
  const ToolOutput appended = run(tool_, chunk);
  ASSERT_TRUE(appended.success) << appended.content;
  EXPECT_EQ(appended.content,
            "Appended 3 bytes at byte offset 11 to " + shown("log.txt") + " (file size: 14 bytes)");
  const json::Value metadata = {{"file_path", "log.txt"}, {"mode", "append"},     {"offset", 11},
                                {"appended_bytes", 3},    {"resulting_size", 14}, {"already_applied", false}};
  EXPECT_EQ(*appended.metadata, metadata);
  EXPECT_EQ(dir_.read("log.txt"), "hello worldabc");

  // The second run finds 14 bytes, which is 11 + 3, with "abc" at the end, so it succeeds without
  // adding the chunk twice.
  const ToolOutput replay = run(tool_, chunk);
  EXPECT_TRUE(replay.success);
  EXPECT_EQ(replay.content, "Append chunk already applied at byte offset 11 in " + shown("log.txt") +
                                "; no duplicate content was written (file size: 14 bytes)");
  EXPECT_EQ(replay.metadata->at("already_applied"), true);
  EXPECT_EQ(dir_.read("log.txt"), "hello worldabc");

  // Once the file has grown past the chunk, the same call is a mismatch.
  run(tool_, {{"file_path", "log.txt"}, {"content", "!"}, {"mode", "append"}, {"expected_offset", 14}});
  // 15 bytes is neither the expected 11 nor the 14 that the chunk would have given.
  const ToolOutput late = run(tool_, chunk);
  EXPECT_FALSE(late.success);
  EXPECT_EQ(late.content,
            "Append offset mismatch for " + shown("log.txt") +
                ": expected 11 bytes, found 15 bytes. Read the current file tail or resume from the "
                "reported size; the file was not changed.");

  // An empty chunk at the current size is an ordinary append of 0 bytes, not a replay, because the
  // size equals the offset.
  const ToolOutput empty =
      run(tool_, {{"file_path", "log.txt"}, {"content", ""}, {"mode", "append"}, {"expected_offset", 15}});
  EXPECT_EQ(empty.content,
            "Appended 0 bytes at byte offset 15 to " + shown("log.txt") + " (file size: 15 bytes)");

  // UINT64_MAX + 1 would wrap to 0, so the call is refused before the sizes are compared.
  const ToolOutput overflow =
      run(tool_,
          {{"file_path", "log.txt"}, {"content", "x"}, {"mode", "append"}, {"expected_offset", UINT64_MAX}});
  EXPECT_EQ(overflow.content, "append size exceeds the supported byte range");
  // The largest offset with nothing to add does not overflow: it is a plain mismatch.
  EXPECT_TRUE(
      run(tool_,
          {{"file_path", "log.txt"}, {"content", ""}, {"mode", "append"}, {"expected_offset", UINT64_MAX}})
          .content.starts_with("Append offset mismatch"));
  EXPECT_EQ(dir_.read("log.txt"), "hello worldabc!");

  // Offset 0 matches the idea of an empty file, but append mode still does not create one.
  const ToolOutput missing =
      run(tool_, {{"file_path", "none.txt"}, {"content", "x"}, {"mode", "append"}, {"expected_offset", 0}});
  EXPECT_TRUE(missing.content.starts_with("Failed to append to file " + shown("none.txt") + ": "));
  EXPECT_TRUE(missing.content.ends_with(". Start a segmented write with mode='overwrite'."));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "none.txt"));
}

TEST_F(WriteToolTest, ALinkOutOfTheWorkspaceIsNeverWrittenThrough) {
  nyx::testing::TempDir outside;
  outside.write("target.txt", "keep");
  // One link is the target file itself and the other is a parent directory of the target, so both
  // places in a path are covered.
  std::filesystem::create_symlink(outside / "target.txt", dir_ / "escape.txt");
  std::filesystem::create_symlink(outside.path(), dir_ / "out");
  for (const char* path : {"escape.txt", "out/new.txt"}) {
    const ToolOutput out = run(tool_, {{"file_path", path}, {"content", "overwritten"}});
    EXPECT_FALSE(out.success) << path;
  }
  // A failed output alone would not prove that nothing was written, so the outside directory is
  // checked too.
  EXPECT_EQ(outside.read("target.txt"), "keep");
  EXPECT_FALSE(std::filesystem::exists(outside / "new.txt"));

  // A link inside the workspace is written through.
  dir_.write("real.txt", "old");
  // A relative link target is resolved from the link's own directory, so alias.txt leads to
  // real.txt beside it.
  std::filesystem::create_symlink("real.txt", dir_ / "alias.txt");
  EXPECT_TRUE(run(tool_, {{"file_path", "alias.txt"}, {"content", "new"}}).success);
  EXPECT_EQ(dir_.read("real.txt"), "new");
}

}  // namespace
}  // namespace nyx::tools::builtin
