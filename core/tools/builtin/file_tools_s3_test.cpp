// The file tools on an S3 workspace: whole-file reads (no text reader),
// listings and globs over keys, and versioned (compare-and-swap) writes.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "core/tools/builtin/builtin_tool_test_support.hpp"
#include "core/tools/builtin/edit_tool.hpp"
#include "core/tools/builtin/glob_tool.hpp"
#include "core/tools/builtin/ls_tool.hpp"
#include "core/tools/builtin/read_tool.hpp"
#include "core/tools/builtin/write_tool.hpp"

namespace nyx::tools::builtin {
namespace {

using workspace::WorkspacePath;

// Versioned files whose reads are followed, once, by another writer putting
// `text` to the same object before the caller can write.
class RacingWriter final : public workspace::WorkspaceFileSystemExt {
 public:
  // Shares ownership of the real services, which stay the target of both the forwarded calls and
  // the competing write.
  RacingWriter(std::shared_ptr<const workspace::WorkspaceServices> inner, std::string text)
      : inner_(std::move(inner)), text_(std::move(text)) {}

  // The order inside is the point: the real read completes first, then the competing write changes
  // the object, and the caller still gets the text and version from before it. The path is used
  // twice, so it is passed by copy and not moved.
  boost::asio::awaitable<std::pair<std::string, std::string>> read_text_with_version(
      WorkspacePath path) override {
    auto read = inner_->versioned_file_system->read_text_with_version(path);
    auto found = co_await std::move(read);
    // Counts every read but interferes only after the first. A caller that read again would
    // therefore see a stable object, and the count would show the second read.
    if (races_++ == 0) {
      auto other = inner_->file_system->write_text(path, text_);
      co_await std::move(other);
    }
    co_return found;
  }
  boost::asio::awaitable<workspace::WorkspaceWriteOutcome> write_text_if_version(
      WorkspacePath path, std::string content, std::string expected) override {
    // Not a coroutine: it hands on the inner awaitable. The comparison with the stale version is
    // thus made by the real store, and the conflict is not simulated here.
    return inner_->versioned_file_system->write_text_if_version(std::move(path), std::move(content),
                                                                std::move(expected));
  }
  int races() const { return races_; }

 private:
  std::shared_ptr<const workspace::WorkspaceServices> inner_;
  std::string text_;
  int races_ = 0;
};

class FileToolsOnS3 : public test::S3ToolTest {
 protected:
  // Goes through the plain file system, not a tool, and sends no expected version, so it can set
  // up or overwrite an object at any point of a test.
  void put(const std::string& path, const std::string& text) {
    rt_->block_on(services_->file_system->write_text(WorkspacePath::from_normalized(path), text));
  }
  std::string get(const std::string& path) {
    return rt_->block_on(services_->file_system->read_text(WorkspacePath::from_normalized(path)));
  }
  // The services with another writer between each first read and the write.
  std::pair<std::shared_ptr<const workspace::WorkspaceServices>, std::shared_ptr<RacingWriter>> racing(
      std::string text) {
    // The writer keeps the original services, so its inner calls reach the real store and never
    // come back to itself.
    auto writer = std::make_shared<RacingWriter>(services_, std::move(text));
    workspace::WorkspaceServicesBuilder b;
    // Assigning through the base type copies the fixture's handles into the builder. The versioned
    // handle must be replaced after this, or the copy would put the real one back.
    static_cast<workspace::WorkspaceHandles&>(b) = *services_;
    b.versioned_file_system = writer;
    b.can_read = b.can_write = b.can_search = true;
    return {b.build(), writer};
  }
};

TEST_F(FileToolsOnS3, ReadsWholeFilesInWindows) {
  // Guards the premise: with a text reader present, the windows below would not show that they are
  // cut from a whole-file read.
  ASSERT_EQ(services_->text_reader, nullptr);
  std::string text;
  for (int i = 1; i <= 2500; ++i) text += fmt::format("row{}\r\n", i);
  put("big.txt", text);
  ReadTool read;
  const ToolOutput first = run(read, {{"file_path", "big.txt"}});
  EXPECT_TRUE(first.content.starts_with("     1\trow1\n"));
  EXPECT_TRUE(
      first.content.ends_with("  2000\trow2000\n\n... (more lines available; continue with offset=2000)\n"));
  EXPECT_EQ(first.metadata->at("range")["total_lines"], 2500);  // known from the whole read
  const ToolOutput last = run(read, {{"file_path", "big.txt"}, {"offset", 2499}});
  EXPECT_EQ(last.content, "  2500\trow2500\n");
  EXPECT_EQ(last.metadata->at("range")["eof"], true);
  EXPECT_EQ(run(read, {{"file_path", "big.txt"}, {"offset", 2500}}).content,
            "(end of file: offset 2500 equals file length)\n");
  EXPECT_EQ(run(read, {{"file_path", "big.txt"}, {"offset", 2501}}).content,
            "Offset 2501 exceeds file length (2500 lines)");
  EXPECT_TRUE(
      run(read, {{"file_path", "none.txt"}}).content.starts_with("Failed to read file " + shown("none.txt")));
}

TEST_F(FileToolsOnS3, ListsAndGlobsKeys) {
  put("src/a.rs", "fn a() {}\n");
  put("src/B.rs", "");
  put("src/deep/c.rs", "");
  const ToolOutput listing = run(LsTool(), {{"path", "src"}});
  ASSERT_TRUE(listing.success) << listing.content;
  // The check stops after "dir   " and resumes at the name, leaving the directory's size column
  // open.
  EXPECT_TRUE(listing.content.starts_with("Directory: " + shown("src") + "\n\ndir   "));
  // The directory comes first, then a.rs before B.rs, so case does not decide the order here. "fn
  // a() {}\n" is 10 bytes.
  EXPECT_TRUE(
      listing.content.ends_with("  deep/\nfile        10B  a.rs\nfile         0B  B.rs\n\n3 of 3 entries\n"))
      << listing.content;
  // Here B.rs precedes a.rs, unlike in the listing above: upper case sorts first. Two of the three
  // matches fit the limit, so the cursor to continue from is 2.
  const ToolOutput found = run(GlobTool(), {{"pattern", "**/*.rs"}, {"limit", 2}});
  EXPECT_EQ(found.content,
            "src/B.rs\nsrc/a.rs\n\n2 of 3 file(s) shown\nMore files available; continue with cursor=2");
}

TEST_F(FileToolsOnS3, WritesAppendsAndEditsThroughVersions) {
  WriteTool write;
  EXPECT_EQ(run(write, {{"file_path", "notes/log.txt"}, {"content", "hello world"}}).content,
            "Wrote 11 bytes (1 lines) to " + shown("notes/log.txt"));
  // The same chunk is sent twice, as after a lost reply. Offset 11 is the length of "hello world",
  // so the first call appends. The second finds the chunk in place and reports that, and the
  // content below holds "abc" only once.
  const json::Value chunk = {
      {"file_path", "notes/log.txt"}, {"content", "abc"}, {"mode", "append"}, {"expected_offset", 11}};
  EXPECT_TRUE(run(write, chunk).content.starts_with("Appended 3 bytes at byte offset 11"));
  EXPECT_TRUE(run(write, chunk).content.starts_with("Append chunk already applied at byte offset 11"));
  EXPECT_EQ(get("notes/log.txt"), "hello worldabc");

  const ToolOutput edited =
      run(EditTool(), {{"file_path", "notes/log.txt"}, {"old_string", "world"}, {"new_string", "there"}});
  EXPECT_EQ(edited.content, "Replaced 1 occurrence(s) in " + shown("notes/log.txt"));
  EXPECT_EQ(get("notes/log.txt"), "hello thereabc");
}

TEST_F(FileToolsOnS3, AChangeBetweenReadAndWriteIsAVersionConflict) {
  put("f.txt", "alpha beta");
  {
    auto [services, writer] = racing("theirs");
    const ToolOutput out =
        test::run_tool(*rt_, EditTool(),
                       {{"file_path", "f.txt"}, {"old_string", "beta"}, {"new_string", "gamma"}}, services);
    // One read means that the tool gave up on the conflict and did not read again to retry.
    EXPECT_EQ(writer->races(), 1);
    EXPECT_FALSE(out.success);
    EXPECT_EQ(out.content,
              "Concurrent modification detected on " + shown("f.txt") +
                  ": the file changed between read and write. Re-read the file and retry the edit.");
    ASSERT_TRUE(out.error_kind);
    const auto* conflict = std::get_if<ToolErrorKind::VersionConflict>(&out.error_kind->variant());
    ASSERT_NE(conflict, nullptr) << out.error_kind->to_value().dump();
    // The store makes up the version, so only its presence can be checked.
    EXPECT_FALSE(conflict->expected.empty());
    // The other writer's text survives, which is what the conditional write is for.
    EXPECT_EQ(get("f.txt"), "theirs");
  }
  {
    // The first block left "theirs" in the object, so it is set again. Its 11 bytes match
    // expected_offset, and the competing text begins with the same 11 bytes; the refusal can
    // therefore come only from the version, not from the offset.
    put("f.txt", "0123456789A");
    auto [services, writer] = racing("0123456789A-theirs");
    const ToolOutput out = test::run_tool(
        *rt_, WriteTool(),
        {{"file_path", "f.txt"}, {"content", "+++"}, {"mode", "append"}, {"expected_offset", 11}}, services);
    EXPECT_EQ(writer->races(), 1);
    EXPECT_EQ(out.content,
              "Concurrent modification detected on " + shown("f.txt") +
                  " while appending at byte offset 11. Re-read the file and retry from its current size.");
    ASSERT_TRUE(out.error_kind);
    EXPECT_NE(std::get_if<ToolErrorKind::VersionConflict>(&out.error_kind->variant()), nullptr);
    EXPECT_EQ(get("f.txt"), "0123456789A-theirs");
  }
}

}  // namespace
}  // namespace nyx::tools::builtin
