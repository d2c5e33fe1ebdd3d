/*
 * Runs both resolvers on a real temporary tree, because links and missing directories decide the
 * outcome. The read and write helpers turn a returned path or a thrown message into one string, so
 * each table can list successes and failures side by side. The component comparison is tested
 * apart, on plain text.
 */
#include "common/tools/path_confinement.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/error.hpp"
#include "testing/temp_dir.hpp"

namespace nyx::common::tools {
namespace {

namespace fs = std::filesystem;

// A canonical root "w" with a/ and b.txt, beside an "outside" directory
// holding secret.txt; w/out links to it.
class PathConfinement : public ::testing::Test {
 protected:
  PathConfinement() {
    tmp_.write("w/b.txt", "b");
    tmp_.write("w/a/keep", "");
    tmp_.write("outside/secret.txt", "s");
    fs::create_directory_symlink(tmp_ / "outside", tmp_ / "w/out");
    // The temporary directory may itself be reached through a link; without this step the resolved
    // paths would not begin with the root.
    root_ = fs::canonical(tmp_ / "w");
  }

  std::string read(std::string_view p) {
    try {
      return resolve_path(root_, p).string();
    } catch (const Error& e) {
      return e.what();
    }
  }
  std::string write(std::string_view p) {
    try {
      return resolve_path_for_write(root_, p).string();
    } catch (const Error& e) {
      return e.what();
    }
  }

  testing::TempDir tmp_;
  fs::path root_;
};

TEST_F(PathConfinement, ResolvePath) {
  const std::string w = root_.string();
  // "nope/../b.txt" fails although it reads as b.txt, since realpath needs each directory on the
  // way to exist. "../outside/none.txt" is reported as missing, not as an escape, because
  // resolution fails before containment is tested.
  const std::pair<std::string, std::string> cases[] = {
      {"a/../b.txt", w + "/b.txt"},
      {"", w},
      {".", w},
      {w + "/b.txt", w + "/b.txt"},
      {"nope/../b.txt", "Failed to resolve path: No such file or directory (os error 2)"},
      {"../outside/secret.txt", "Path escapes workspace: ../outside/secret.txt"},
      {"../outside/none.txt", "Failed to resolve path: No such file or directory (os error 2)"},
      {"out/secret.txt", "Path escapes workspace: out/secret.txt"},
      {"/etc", "Path escapes workspace: /etc"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(read(in), out) << in;

  // "~" is an ordinary directory name here, not expanded to a home directory.
  fs::create_directory(tmp_ / "w/~");
  tmp_.write("w/~/notes.txt", "");
  EXPECT_EQ(read("~/notes.txt"), w + "/~/notes.txt");
}

TEST_F(PathConfinement, ResolvePathForWrite) {
  const std::string w = root_.string();
  // For "" and "." the last component is the root's own name, so the parent is the directory above
  // it, which is outside.
  const std::pair<std::string, std::string> cases[] = {
      {"new.txt", w + "/new.txt"},
      {"a/new.txt", w + "/a/new.txt"},
      {"a/./new.txt", w + "/a/new.txt"},
      {"", "Path escapes workspace: "},
      {".", "Path escapes workspace: ."},
      {"new/dir/file.txt", "Invalid path or parent directory doesn't exist: new/dir/file.txt"},
      {"a/..", "Invalid path or parent directory doesn't exist: a/.."},
      {"out/x.txt", "Path escapes workspace: out/x.txt"},
      {"../outside/x.txt", "Path escapes workspace: ../outside/x.txt"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(write(in), out) << in;
}

TEST(StartsWithComponents, ComparesWholeComponents) {
  EXPECT_TRUE(starts_with_components("/w/x", "/w"));
  EXPECT_TRUE(starts_with_components("/w", "/w"));
  EXPECT_TRUE(starts_with_components("/w//./x", "/w/"));
  EXPECT_TRUE(starts_with_components("/anything", "/"));
  // A plain string prefix test would accept this one.
  EXPECT_FALSE(starts_with_components("/work/x", "/w"));
  EXPECT_FALSE(starts_with_components("/w", "/w/x"));
  EXPECT_FALSE(starts_with_components("w/x", "/w"));
}

}  // namespace
}  // namespace nyx::common::tools
