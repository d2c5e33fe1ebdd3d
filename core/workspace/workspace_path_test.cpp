/*
 * Checks the text form that WorkspacePath guarantees, and that comparison, hashing and sorting
 * follow this text. The first test feeds from_normalized directly, the second puts paths into
 * ordered and hashed containers, and the last goes through the file-system path conversion.
 */
#include "core/workspace/workspace_path.hpp"

#include <gtest/gtest.h>

#include <set>
#include <unordered_set>

namespace nyx::workspace {
namespace {

TEST(WorkspacePath, FromNormalized) {
  // "/./" loses its outer slashes and becomes the root, while "a/../b" stays as it is because
  // inner segments are not resolved.
  const std::pair<const char*, const char*> cases[] = {
      {"/a/b/", "a/b"}, {"/", "."},   {".", "."},           {"", "."}, {"///", "."}, {"a\\b", "a/b"},
      {"\\x\\", "x"},   {"/./", "."}, {"a/../b", "a/../b"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(WorkspacePath::from_normalized(in).as_str(), out) << in;
  EXPECT_TRUE(WorkspacePath::from_normalized("/").is_root());
}

TEST(WorkspacePath, ComparesHashesAndSortsAsText) {
  EXPECT_EQ(WorkspacePath::from_normalized("/a/"), WorkspacePath::from_normalized("a"));
  std::set<WorkspacePath> sorted{WorkspacePath::from_normalized("b"), WorkspacePath::from_normalized("a/z"),
                                 WorkspacePath::from_normalized("a")};
  std::vector<std::string> order;
  for (const auto& p : sorted) order.push_back(p.as_str());
  EXPECT_EQ(order, (std::vector<std::string>{"a", "a/z", "b"}));
  std::unordered_set<WorkspacePath> set{WorkspacePath::from_normalized("x"),
                                        WorkspacePath::from_normalized("/x")};
  EXPECT_EQ(set.size(), 1u);
}

TEST(WorkspacePath, FromFileSystemPath) {
  EXPECT_EQ(pathbuf_to_workspace_path("src/a.rs").as_str(), "src/a.rs");
  EXPECT_EQ(pathbuf_to_workspace_path("").as_str(), ".");
  EXPECT_EQ(pathbuf_to_workspace_path("dir\\f").as_str(), "dir/f");
  // The byte 0xFF never occurs in valid UTF-8, so it is replaced by U+FFFD.
  EXPECT_EQ(pathbuf_to_workspace_path("bad\xff.txt").as_str(), "bad\uFFFD.txt");
}

}  // namespace
}  // namespace nyx::workspace
