/*
 * Exercises the directory's life on the real file system: creation, binary round trip, removal and
 * move.
 */
#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace nyx::testing {
namespace {

TEST(TempDirTest, CreatesWritesAndRemovesRecursively) {
  // Declared outside the block, so the path can be checked after the directory is gone.
  std::filesystem::path kept;
  {
    TempDir dir("nyx-unit");
    kept = dir.path();
    EXPECT_TRUE(std::filesystem::is_directory(kept));
    EXPECT_EQ(kept.filename().string().rfind("nyx-unit-", 0), 0u);
    // The explicit length 3 keeps the zero byte, which shows that content is not cut there.
    auto file = dir.write("a/b/c.txt", std::string("x\0y", 3));
    EXPECT_EQ(file, kept / "a/b/c.txt");
    EXPECT_EQ(dir.read("a/b/c.txt"), std::string("x\0y", 3));
    // A read-only subdirectory must not stop the clean-up.
    dir.write("locked/f", "1");
    ::chmod((dir / "locked").c_str(), 0500);
    EXPECT_THROW(dir.read("missing"), std::exception);
  }
  EXPECT_FALSE(std::filesystem::exists(kept));
}

TEST(TempDirTest, EachIsFreshAndMoveKeepsOwnership) {
  TempDir a, b;
  EXPECT_NE(a.path(), b.path());
  std::filesystem::path p = a.path();
  {
    TempDir moved(std::move(a));
    EXPECT_EQ(moved.path(), p);
    // An empty path is what stops the destructor of a from deleting anything.
    EXPECT_TRUE(a.path().empty());
  }
  EXPECT_FALSE(std::filesystem::exists(p));
}

}  // namespace
}  // namespace nyx::testing
