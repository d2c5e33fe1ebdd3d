/*
 * Feeds tables of literal paths to the lexical helpers, with no file system involved. Functions
 * that throw are wrapped so that the message stands in for the result, which lets accepted and
 * refused input share one table. The two prefix and segment predicates are checked with lists of
 * texts that must match and texts that must not.
 */
#include "common/tools/relative_path.hpp"

#include <gtest/gtest.h>

#include "base/error.hpp"

namespace nyx::workspace {
namespace {

// Validation returns nothing, so "ok" stands for the absence of an exception.
std::string check(std::string_view pattern) {
  try {
    validate_relative_pattern(pattern, "glob pattern");
  } catch (const Error& e) {
    return e.what();
  }
  return "ok";
}

TEST(ValidateRelativePattern, Cases) {
  struct Case {
    const char* pattern;
    const char* result;
  };
  const Case cases[] = {
      {"**/*.rs", "ok"},
      {"...", "ok"},
      {"..x", "ok"},
      {"a/..b/c..", "ok"},
      {"C", "ok"},
      {"1:x", "ok"},
      {"\\", "ok"},
      {" \t\u3000 src/*.ts \n", "ok"},
      {"", "glob pattern cannot be empty"},
      {"   ", "glob pattern cannot be empty"},
      {"\u00a0\u2003", "glob pattern cannot be empty"},
      {"/", "glob pattern must be relative to the workspace"},
      {"/src/*.rs", "glob pattern must be relative to the workspace"},
      {"  /etc/passwd", "glob pattern must be relative to the workspace"},
      {"//server/share", "glob pattern must be relative to the workspace"},
      {"\\\\server\\share", "glob pattern must be relative to the workspace"},
      {"C:\\*.rs", "glob pattern must be relative to the workspace"},
      {"c:x", "glob pattern must be relative to the workspace"},
      {"C:", "glob pattern must be relative to the workspace"},
      {"..", "glob pattern must not contain parent directory traversal"},
      {"src/../x", "glob pattern must not contain parent directory traversal"},
      {"src\\..\\x", "glob pattern must not contain parent directory traversal"},
      {"a/..", "glob pattern must not contain parent directory traversal"},
      {"../a", "glob pattern must not contain parent directory traversal"},
      {"a//..//b", "glob pattern must not contain parent directory traversal"},
  };
  for (const auto& c : cases) EXPECT_EQ(check(c.pattern), c.result) << '"' << c.pattern << '"';
}

std::string normalized(std::string_view path) {
  try {
    return normalize_relative_path(path).string();
  } catch (const Error& e) {
    return e.what();
  }
}

TEST(NormalizeRelativePath, Cases) {
  // "a/.." yields the empty path, meaning the root, whereas ".." alone throws: going back to the
  // root is allowed, going above it is not.
  const std::pair<const char*, const char*> cases[] = {
      {"", ""},
      {".", ""},
      {"./", ""},
      {"a/./b/../c", "a/c"},
      {"a//b/", "a/b"},
      {"a/..", ""},
      {"a/b/../../c", "c"},
      {"C:/x", "C:/x"},  // only a drive letter on other hosts; callers refuse it first
      {"..", "Workspace boundary violation: path escapes workspace"},
      {"../x", "Workspace boundary violation: path escapes workspace"},
      {"a/../../x", "Workspace boundary violation: path escapes workspace"},
      {"/etc", "Absolute paths are not supported by this workspace backend"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(normalized(in), out) << in;
}

TEST(DriveOrSharePrefix, Cases) {
  for (const char* p : {"C:/x", "c:x", "z:", "\\\\srv\\share", "//srv/share"})
    EXPECT_TRUE(has_drive_or_share_prefix(p)) << p;
  // The colon must be the second character, after a letter, which rules out "1:x" and "ab:c"; one
  // leading slash or backslash is no share prefix.
  for (const char* p : {"", "C", "/x", "\\x", "1:x", "ab:c"}) EXPECT_FALSE(has_drive_or_share_prefix(p)) << p;
}

TEST(DotSegment, Cases) {
  for (const char* p : {".", "..", "./a", "a/.", "a/../b", "a\\..\\b", "a//./b"})
    EXPECT_TRUE(has_dot_segment(p)) << p;
  // The empty segment in "a//b" is not a dot segment, and ".a" or "a." only contain a dot.
  for (const char* p : {"", "a", "...", ".a", "a.", "a/..b/c..", "a/.../b", "a//b"})
    EXPECT_FALSE(has_dot_segment(p)) << p;
}

}  // namespace
}  // namespace nyx::workspace
