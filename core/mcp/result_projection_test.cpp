/*
 * Tests the projection of tool results and the artifact store beneath it against real files in a
 * temporary cache directory. The fixture points XDG_CACHE_HOME there and fixes the session and
 * tool names, so the tests can predict each path from a digest and an extension. They cover the
 * text and metadata, the limits on both sides of their edges, file modes, reuse and checking of
 * existing files, and the removal of abandoned partial files. The last two tests call the helper
 * functions directly, without a runtime.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "async/runtime.hpp"
#include "base/encoding/base64.hpp"
#include "base/encoding/sha256.hpp"
#include "base/fs/temp_file_name.hpp"
#include "core/mcp/result_artifacts.hpp"
#include "core/mcp/result_projection.hpp"
#include "testing/error_of.hpp"
#include "testing/exited_process.hpp"
#include "testing/scoped_env.hpp"
#include "testing/temp_dir.hpp"

namespace nyx::mcp {
namespace {

namespace fs = std::filesystem;

ToolContent text_item(std::string t) { return {ToolContent::Text{std::move(t)}}; }
// Takes raw bytes and encodes them, as the projection expects base64 in an image item.
ToolContent image_item(const std::string& bytes, std::string mime) {
  return {ToolContent::Image{encoding::base64_encode(bytes), std::move(mime)}};
}
std::size_t files_in(const fs::path& dir) {
  std::size_t n = 0;
  // Iterating over a missing directory would throw, and tests ask about directories that were
  // never created.
  if (!fs::exists(dir)) return 0;
  for (const auto& e : fs::recursive_directory_iterator(dir)) n += e.is_regular_file();
  return n;
}
// Uses lstat so that a symbolic link reports its own mode. The struct starts zeroed, so a failed
// call gives 0 and the comparison fails.
mode_t mode_of(const fs::path& p) {
  struct stat st {};
  ::lstat(p.c_str(), &st);
  return st.st_mode & 0777;
}

class McpProjection : public ::testing::Test {
 protected:
  tools::ToolOutput project(CallToolResult r) {
    return rt.block_on(project_tool_result("mcp__fx__t", std::move(r), context));
  }
  std::string project_error(CallToolResult r) {
    return testing::error_of(rt, project_tool_result("mcp__fx__t", std::move(r), context));
  }
  fs::path tool_dir() const { return cache.path() / "nyx-code/mcp-artifacts/s1/mcp__fx__t"; }

  // Declared first because env and context are both built from its path.
  testing::TempDir cache;
  testing::ScopedEnv env{{"XDG_CACHE_HOME", cache.path().c_str()}};
  tools::ToolContext context = tools::ToolContext::create(cache.path()).with_session_id("s1");
  async::Runtime rt;
};

TEST_F(McpProjection, TextStructuredContentAndErrors) {
  CallToolResult empty;
  // A result with no items at all still yields the "mcp" object, with isError alone in it.
  auto out = project(empty);
  EXPECT_EQ(out.content, "");
  EXPECT_EQ(out.metadata->dump(), R"({"mcp":{"isError":false}})");

  CallToolResult structured;
  structured.structured_content = json::Value{{"a", 1}};
  structured.meta = json::Value{{"m", true}};
  out = project(structured);
  // With no items, the pretty-printed structured content serves as the text.
  EXPECT_EQ(out.content, "{\n  \"a\": 1\n}");
  EXPECT_EQ(out.metadata->dump(),
            R"({"mcp":{"_meta":{"m":true},"isError":false,"structuredContent":{"a":1}}})");

  // One text item is enough to replace the structured content as the text.
  structured.content = {text_item("said")};
  structured.is_error = true;
  out = project(structured);
  EXPECT_EQ(out.content, "said");
  EXPECT_FALSE(out.success);
  EXPECT_EQ((*out.metadata)["mcp"]["isError"], true);
}

TEST_F(McpProjection, Limits) {
  CallToolResult many;
  for (int i = 0; i < 64; ++i) many.content.push_back(text_item("x"));
  // 64 parts of one character joined by 63 newlines make 127 characters.
  EXPECT_EQ(project(many).content.size(), 64u * 2 - 1);
  // The extra item is an image on purpose: the count is checked before anything is decoded, so no
  // file may appear.
  many.content.push_back(image_item("png", "image/png"));
  EXPECT_EQ(project_error(many), "MCP tool returned 65 content items; the limit is 64");
  EXPECT_EQ(files_in(cache.path()), 0u);

  // A JSON string of n bytes of text is n + 2 bytes long.
  CallToolResult big;
  big.structured_content = json::Value(std::string(kMaxStructuredContentBytes - 2, 'a'));
  EXPECT_NO_THROW(project(big));
  big.structured_content = json::Value(std::string(kMaxStructuredContentBytes - 1, 'a'));
  EXPECT_EQ(project_error(big), "MCP structuredContent exceeds the 4 MiB projection limit");
  CallToolResult meta;
  // The two quotes push this string of exactly 1 MiB over the limit.
  meta.meta = json::Value(std::string(kMaxResultMetaBytes, 'a'));
  EXPECT_EQ(project_error(meta), "MCP _meta exceeds the 1 MiB projection limit");

  CallToolResult images;
  // The running total goes 15, 30, 33 MiB, so the third image fails after two were stored. The
  // contents differ because equal bytes would share one file.
  images.content = {image_item(std::string(15 << 20, 'a'), "image/png"),
                    image_item(std::string(15 << 20, 'b'), "image/png"),
                    image_item(std::string(3 << 20, 'c'), "image/png")};
  EXPECT_EQ(project_error(images), "MCP decoded artifacts exceed the 32 MiB per-call limit");
  EXPECT_EQ(files_in(tool_dir()), 2u);
  CallToolResult huge;
  // 20 MiB encodes to 27,962,028 characters, above the 22,369,628 allowed, so the text is refused
  // by its length before it is decoded.
  huge.content = {image_item(std::string(20 << 20, 'a'), "image/png")};
  EXPECT_EQ(project_error(huge), "MCP base64 artifact exceeds the 16 MiB per-item limit");
}

TEST_F(McpProjection, ImagesAndResourcesBecomeArtifacts) {
  // Nine bytes that are no real image: the declared media type alone decides how an item is
  // treated.
  const std::string png = "\x89PNG fake";
  const std::string svg = "<svg/>";
  CallToolResult r;
  r.content = {image_item(png, "image/png; q=1"), image_item(svg, "image/svg+xml")};
  // The three resources cover text with a blob, neither of them, and a blob without a media type.
  r.content.push_back(
      {ToolContent::Resource{{"file:///a.txt", "text/plain", "hello", encoding::base64_encode("hi")}}});
  r.content.push_back({ToolContent::Resource{{"file:///none", std::nullopt, std::nullopt, std::nullopt}}});
  r.content.push_back(
      {ToolContent::Resource{{"file:///b", std::nullopt, std::nullopt, encoding::base64_encode("b")}}});
  auto out = project(r);

  const fs::path png_path = tool_dir() / (encoding::sha256_hex(png) + ".png");
  const fs::path svg_path = tool_dir() / (encoding::sha256_hex(svg) + ".svg");
  const fs::path txt_path = tool_dir() / (encoding::sha256_hex("hi") + ".txt");
  const fs::path bin_path = tool_dir() / (encoding::sha256_hex("b") + ".bin");
  EXPECT_EQ(out.content,
            fmt::format("[Image: image/png; q=1, 9 bytes, artifact: {}]\n"
                        "[Image: image/svg+xml, 6 bytes, artifact: {}]\n"
                        "hello\n[Resource: file:///a.txt, text/plain, 2 bytes, artifact: {}]\n"
                        "[Resource: file:///none]\n"
                        "[Resource: file:///b, application/octet-stream, 1 bytes, artifact: {}]",
                        png_path.string(), svg_path.string(), txt_path.string(), bin_path.string()));
  // The SVG is stored but not attached, since it is not among the image types for the model. The
  // PNG keeps its "q=1" parameter.
  ASSERT_EQ(out.attachments.size(), 1u);
  EXPECT_EQ(out.attachments[0].media_type, "image/png; q=1");
  EXPECT_EQ(out.attachments[0].data, png);

  const auto& mcp = (*out.metadata)["mcp"];
  EXPECT_EQ(mcp["content"][1]["attachedToModel"], false);
  EXPECT_EQ(mcp["content"][3].dump(),
            R"({"hasBlob":false,"hasText":false,"mimeType":null,"type":"resource","uri":"file:///none"})");
  EXPECT_EQ(mcp["content"][4]["mimeType"], nullptr);
  EXPECT_EQ(mcp["artifacts"].size(), 4u);
  EXPECT_EQ(mcp["artifacts"][2]["sourceUri"], "file:///a.txt");
  EXPECT_EQ(mcp["artifacts"][0].dump(),
            fmt::format(R"({{"kind":"image","mediaType":"image/png; q=1","path":"{}","sha256":"{}","size":9,)"
                        R"("sourceUri":null}})",
                        png_path.string(), encoding::sha256_hex(png)));

  // Private files in private directories, and nothing half-written left beside them.
  EXPECT_EQ(mode_of(png_path), 0600u);
  // Climbs from the tool's directory through the session's and "mcp-artifacts" to "nyx-code",
  // stopping before the temporary root, which the store did not create.
  for (auto d = tool_dir(); d != cache.path(); d = d.parent_path()) EXPECT_EQ(mode_of(d), 0700u) << d;
  EXPECT_EQ(files_in(tool_dir()), 4u);

  // The same bytes again reuse the verified file.
  auto again = project(r);
  EXPECT_EQ(again.content, out.content);
  EXPECT_EQ(files_in(tool_dir()), 4u);
}

TEST_F(McpProjection, ExistingFilesAreVerifiedNeverReplaced) {
  CallToolResult r;
  r.content = {image_item("real", "image/png")};
  auto out = project(r);
  const fs::path path = (*out.metadata)["mcp"]["artifacts"][0]["path"].get<std::string>();
  { std::ofstream(path, std::ios::trunc) << "evil"; }
  // "evil" is as long as "real", so a check of the size alone would pass; the digest has to catch
  // it.
  EXPECT_EQ(project_error(r),
            fmt::format("existing MCP artifact '{}' does not match its content digest", path.string()));
  fs::remove(path);
  // The link's target does not exist. The store must reject the link itself and not write through
  // it.
  fs::create_symlink(cache.path() / "elsewhere", path);
  EXPECT_EQ(project_error(r), fmt::format("existing MCP artifact '{}' is not a regular file", path.string()));
}

// A writer killed mid-write leaves its partial file; the next store into the
// directory removes it, but not one a live writer may still be filling.
TEST_F(McpProjection, PartialFilesOfGoneWritersAreRemoved) {
  fs::create_directories(tool_dir());
  // The temporary name carries the writer's process id, which is all that differs between the two
  // files below.
  const auto partial = [](pid_t writer) {
    return ".partial-" + ::nyx::fs::temp_file_name("x.png", 1, writer, 0);
  };
  const fs::path gone = tool_dir() / partial(testing::exited_process_pid());
  const fs::path live = tool_dir() / partial(::getpid());
  std::ofstream(gone) << "half";
  std::ofstream(live) << "half";
  CallToolResult r;
  r.content = {image_item("png", "image/png")};
  project(r);
  EXPECT_FALSE(fs::exists(gone));
  EXPECT_TRUE(fs::exists(live));
  // The stored image and the live writer's partial file.
  EXPECT_EQ(files_in(tool_dir()), 2u);
}

TEST(McpArtifacts, NamesAndDecoding) {
  EXPECT_EQ(sanitize_segment(""), "unknown");
  EXPECT_EQ(sanitize_segment("a/b.c-D9"), "a_b_c-D9");
  EXPECT_EQ(sanitize_segment(std::string(200, 'x')), std::string(96, 'x'));
  // The letter takes two bytes in UTF-8 but gives one underscore.
  EXPECT_EQ(sanitize_segment("é"), "_");
  EXPECT_EQ(extension_for_media_type("text/markdown; charset=utf-8"), "md");
  // The lookup is case-sensitive, so an upper-case type falls back to "bin", while parameters and
  // outer spaces are ignored.
  EXPECT_EQ(extension_for_media_type("IMAGE/PNG"), "bin");
  EXPECT_EQ(extension_for_media_type(" image/jpeg "), "jpg");

  std::uint64_t total = 0;
  // The longest accepted text is decoded; its size is then judged.
  std::string at_limit(kMaxArtifactBase64Bytes, 'A');
  try {
    decode_bounded(at_limit, total);
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), "MCP decoded artifact exceeds the 16 MiB per-item limit");
  }
  try {
    decode_bounded(at_limit + "A", total);
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), "MCP base64 artifact exceeds the 16 MiB per-item limit");
  }
  // Missing padding, a newline inside and a newline at the end: strict decoding refuses all three.
  for (const char* bad : {"aGk", "aG\nk=", "aGk=\n"}) {
    try {
      decode_bounded(bad, total);
      ADD_FAILURE() << bad;
    } catch (const Error& e) {
      EXPECT_EQ(e.message(), "MCP tool returned invalid base64 artifact data");
    }
  }
  EXPECT_EQ(decode_bounded("aGk=", total), "hi");
  // The earlier failures added nothing to the total.
  EXPECT_EQ(total, 2u);
}

// Of 70 files six must go. Age alone would pick f00 to f05, but f00 is protected, so f01 to f06
// are removed and f07 to f69 stay with it, 64 in all.
TEST(McpArtifacts, PruningKeepsTheNewest64) {
  testing::TempDir dir;
  for (int i = 0; i < 70; ++i) {
    auto p = dir.path() / fmt::format("f{:02}", i);
    std::ofstream(p) << "x";
    // Explicit times from 1000 to 1069 fix the order, as files written this quickly could
    // otherwise share a timestamp.
    struct utimbuf t {
      1000 + i, 1000 + i
    };
    ::utime(p.c_str(), &t);
  }
  fs::create_directory(dir.path() / "sub");
  const auto keep = dir.path() / "f00";  // the file just stored, though oldest
  prune_artifact_directory(dir.path(), keep);
  EXPECT_TRUE(fs::exists(keep));
  EXPECT_TRUE(fs::exists(dir.path() / "sub"));
  for (int i = 1; i <= 6; ++i) EXPECT_FALSE(fs::exists(dir.path() / fmt::format("f{:02}", i))) << i;
  EXPECT_TRUE(fs::exists(dir.path() / "f07"));
  EXPECT_EQ(files_in(dir.path()), 64u);
}

}  // namespace
}  // namespace nyx::mcp
