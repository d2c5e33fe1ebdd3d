/*
 * Feeds hand-made events to the anchor collector and checks both the anchors kept and the number
 * of entries scanned. The fixture supplies a temporary workspace and one collection that grows
 * over the calls of a test, so later calls see the duplicates and limits left by earlier ones.
 */
#include "core/delegation/task/result_projection/source_anchors.hpp"

#include <gtest/gtest.h>

#include "testing/temp_dir.hpp"

namespace nyx::tools::task {
namespace {

using orchestration::ToolSourceAnchor;

events::ToolEnd tool_end(std::string name, json::Value entries, std::int32_t exit_code = 0) {
  events::ToolEnd end;
  end.id = "call-1";
  end.name = std::move(name);
  end.exit_code = exit_code;
  end.metadata = json::Value{{"source_anchors", std::move(entries)}};
  return end;
}

class SourceAnchorsTest : public ::testing::Test {
 protected:
  void collect(const events::AgentEvent& e) { collect_tool_source_anchors(e, context, collection); }

  nyx::testing::TempDir dir;
  // Declared after the directory because its initialiser needs the directory's path.
  ToolContext context = ToolContext::create(dir.path());
  SourceAnchorCollection collection;
};

TEST_F(SourceAnchorsTest, PathsAreNormalisedDeduplicatedAndTheRootSkipped) {
  dir.write("src/a.txt", "x");
  // The second entry normalises to the first and is a duplicate; the root, the path outside the
  // workspace and the number yield nothing. All five still count, and the "grep" entry makes six.
  collect(tool_end("read", {"src/a.txt", "  src/./a.txt \n", ".", "../outside", 7}));
  collect(tool_end("grep", {"src/a.txt"}));
  EXPECT_EQ(collection.anchors,
            (std::vector<ToolSourceAnchor>{{"read", "src/a.txt"}, {"grep", "src/a.txt"}}));
  EXPECT_EQ(collection.scanned, 6u);
}

TEST_F(SourceAnchorsTest, OnlySuccessfulCallsOfTheFourToolsCount) {
  // Each of these four events is turned away before its entries are looked at, which is why the
  // scan count stays at zero as well.
  collect(tool_end("read", {"a.txt"}, 1));
  auto with_kind = tool_end("read", {"a.txt"});
  with_kind.error_kind = events::ToolErrorKind(events::ToolErrorKind::Cancelled{});
  collect(with_kind);
  collect(tool_end("bash", {"a.txt"}));
  collect(events::TextDelta{"a.txt"});
  EXPECT_TRUE(collection.anchors.empty());
  EXPECT_EQ(collection.scanned, 0u);
}

TEST_F(SourceAnchorsTest, UrlsAreCitedWithoutSecretsPerTool) {
  // The first URL loses its user info, query and fragment and gets a lower-case host, which makes
  // the second a duplicate of it. The other scheme and the URL without a host are refused.
  collect(tool_end("web_fetch", {"https://user:pw@Example.com:8443/a/b?token=1#frag",
                                 "https://example.com:8443/a/b", "ftp://example.com/x", "https://:443/x"}));
  collect(tool_end("web_search", {"https://example.com:8443/a/b"}));
  EXPECT_EQ(collection.anchors,
            (std::vector<ToolSourceAnchor>{{"web_fetch", "https://example.com:8443/a/b"},
                                           {"web_search", "https://example.com:8443/a/b"}}));
}

TEST_F(SourceAnchorsTest, ScanAndAnchorLimitsHold) {
  json::Value junk = json::Value::array();
  // These 250 objects and the string one byte over the length limit bring the scan count to 251
  // without giving an anchor.
  for (int i = 0; i < 250; ++i) junk.push_back(json::Value{{"not", "a path"}});
  junk.push_back(std::string(4097, 'a'));
  collect(tool_end("read", junk));
  json::Value urls = json::Value::array();
  for (int i = 0; i < 10; ++i) urls.push_back("https://h/" + std::to_string(i));
  // Five entries are left of the 256, so only the first five of these ten URLs are reached.
  collect(tool_end("web_fetch", urls));
  EXPECT_EQ(collection.scanned, 256u);
  EXPECT_EQ(collection.anchors.size(), 5u);
  collect(tool_end("web_fetch", {"https://h/late"}));
  EXPECT_EQ(collection.anchors.size(), 5u);

  // Here the anchor limit ends the loop first: each URL is usable and distinct, so the 64th anchor
  // stops the scan at 64.
  SourceAnchorCollection fresh;
  json::Value many = json::Value::array();
  for (int i = 0; i < 100; ++i) many.push_back("https://h/" + std::to_string(i));
  collect_tool_source_anchors(tool_end("web_search", many), context, fresh);
  EXPECT_EQ(fresh.anchors.size(), 64u);
  EXPECT_EQ(fresh.scanned, 64u);
}

}  // namespace
}  // namespace nyx::tools::task
