/*
 * Checks the artifact store in memory and on disk. The first test drives replacement and eviction
 * with tiny limits, where the surviving URIs show which entry went. The others save into temporary
 * directories and load again, pinning the exact manifest text, the error messages for malformed
 * records and the removal of leftover temporaries.
 */
#include "core/records/artifact_store.hpp"

#include <unistd.h>

#include <gtest/gtest.h>

#include "base/fs/temp_file_name.hpp"
#include "base/json/parser.hpp"
#include "testing/exited_process.hpp"
#include "testing/json_record.hpp"
#include "testing/temp_dir.hpp"

namespace nyx::tools {
namespace {

// The id differs from the URI, so a lookup by the wrong one of the two is noticed. `bytes` sets
// the real content length, which is what the store counts.
ToolArtifact artifact(std::string uri, std::size_t bytes) {
  return {"id-" + uri, uri, "read", std::string(bytes, 'c'), bytes, 0};
}

std::vector<std::string> uris(const ArtifactStore& s) {
  std::vector<std::string> out;
  for (const auto& a : s.ordered_artifacts()) out.push_back(a.artifact_uri);
  return out;
}

TEST(ArtifactStore, PutReplaceAndEvict) {
  auto s = ArtifactStore::with_limits(2, 100);
  // Made before any put, so the later check through `copy` proves that handles share one state.
  auto copy = s;
  s.put(artifact("A", 10));
  s.put(artifact("B", 10));
  s.put(artifact("A", 30));  // replaced: now the newest
  EXPECT_EQ(uris(copy), (std::vector<std::string>{"B", "A"}));
  EXPECT_EQ(s.total_bytes(), 40u);
  // A third artifact exceeds the count limit of 2. B goes, not A, because replacing A made it
  // newer than B.
  s.put(artifact("C", 1));
  EXPECT_EQ(uris(s), (std::vector<std::string>{"A", "C"}));
  EXPECT_FALSE(s.get("id-A"));
  EXPECT_EQ(s.get("A")->content.size(), 30u);

  auto bytes = ArtifactStore::with_limits(10, 10);
  bytes.put(artifact("x", 6));
  // 6 + 5 = 11 bytes is over the limit of 10, so x is evicted although the count limit is far
  // away.
  bytes.put(artifact("y", 5));
  EXPECT_EQ(uris(bytes), std::vector<std::string>{"y"});
  bytes.put(artifact("z", 11));
  EXPECT_TRUE(uris(bytes).empty());
  // With a count limit of zero even a fitting artifact is evicted by the put that added it.
  auto none = ArtifactStore::with_limits(0, 10);
  none.put(artifact("x", 1));
  EXPECT_TRUE(uris(none).empty());
}

TEST(ArtifactStore, SaveAndLoad) {
  testing::TempDir dir;
  auto empty = ArtifactStore::with_limits(3, 100);
  empty.save_to_dir(dir / "a" / "b");
  EXPECT_EQ(dir.read("a/b/artifacts.json"), "{\n  \"artifacts\": []\n}");
  EXPECT_TRUE(ArtifactStore::load_from_dir(dir / "a" / "b").ordered_artifacts().empty());

  // Loading from a directory that doesn't exist gives an empty store with the default limits, not
  // an error.
  auto missing = ArtifactStore::load_from_dir(dir / "nowhere");
  EXPECT_EQ(missing.max_artifacts(), 256u);
  EXPECT_EQ(missing.max_bytes(), 16'777'216u);

  auto s = ArtifactStore::with_limits(3, 100);
  s.put(artifact("A", 2));
  s.put(artifact("B", 3));
  s.save_to_dir(dir.path());
  EXPECT_EQ(
      dir.read("artifacts.json"),
      "{\n  \"artifacts\": [\n    {\n      \"artifact_id\": \"id-A\",\n      \"artifact_uri\": \"A\",\n      "
      "\"tool_name\": \"read\",\n      \"content\": \"cc\",\n      \"original_bytes\": 2,\n      "
      "\"shown_bytes\": 0\n    },\n    {\n      \"artifact_id\": \"id-B\",\n      \"artifact_uri\": \"B\",\n"
      "      \"tool_name\": \"read\",\n      \"content\": \"ccc\",\n      \"original_bytes\": 3,\n      "
      "\"shown_bytes\": 0\n    }\n  ]\n}");
  // By now the directory holds the subdirectory "a" from the first save and the manifest, which
  // makes the two entries counted below.
  auto loaded = ArtifactStore::load_from_dir(dir.path());
  EXPECT_EQ(loaded.ordered_artifacts(), s.ordered_artifacts());
  // No temporary is left beside the manifest.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 2);

  // Writes `text` as a manifest, loads it and returns the error message, or "(no error)" when the
  // load succeeds.
  auto fails = [&](const char* text) -> std::string {
    dir.write("bad/artifacts.json", text);
    try {
      ArtifactStore::load_from_dir(dir / "bad");
    } catch (const Error& e) {
      return e.what();
    }
    return "(no error)";
  };
  // Compares the prefix only, since the rest is the JSON parser's own wording.
  EXPECT_EQ(fails("not json").rfind("failed to parse artifact store snapshot: ", 0), 0u);
  EXPECT_EQ(
      fails(
          R"({"artifacts":[{"artifact_id":"i","artifact_uri":"u","tool_name":"t","content":"c","original_bytes":1}]})"),
      "failed to parse artifact store snapshot: missing field `shown_bytes`");
  // An unknown key inside an artifact is accepted.
  EXPECT_EQ(
      fails(
          R"({"artifacts":[{"note":1,"artifact_id":"i","artifact_uri":"u","tool_name":"t","content":"c","original_bytes":1,"shown_bytes":0}]})"),
      "(no error)");
  // The array form needs all six values; this one lacks shown_bytes.
  EXPECT_EQ(fails(R"({"artifacts":[["i","u","t","c",1]]})"),
            "failed to parse artifact store snapshot: invalid length 5, expected struct ToolArtifact with 6 "
            "elements");
  // Repeating a key is an error only for a known field: "note" may appear twice, "artifacts" may
  // not.
  EXPECT_EQ(fails(R"({"note":1,"artifacts":[],"note":2})"), "(no error)");
  EXPECT_EQ(fails(R"({"artifacts":[],"artifacts":[]})"),
            "failed to parse artifact store snapshot: duplicate field `artifacts`");
}

// A save cut short by a crash leaves its temporary; the next load removes it
// once its writer is gone, and leaves a live writer's alone.
TEST(ArtifactStore, LoadRemovesTemporariesOfGoneWriters) {
  testing::TempDir dir;
  ArtifactStore::with_limits(3, 100).save_to_dir(dir.path());
  // The two temporaries differ only in the process id within their names: one process has exited,
  // the other is this test itself. That id alone decides which file the load removes.
  const pid_t gone = testing::exited_process_pid();
  const std::string stale = fs::temp_file_name("artifacts.json", 1, gone, 0);
  const std::string live = fs::temp_file_name("artifacts.json", 1, ::getpid(), 0);
  dir.write(stale, "{");
  dir.write(live, "{");
  ArtifactStore::load_from_dir(dir.path());
  EXPECT_FALSE(std::filesystem::exists(dir / stale));
  EXPECT_TRUE(std::filesystem::exists(dir / live));
}

}  // namespace
}  // namespace nyx::tools
