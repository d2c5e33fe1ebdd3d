/*
 * Runs VirtualPathResolver::normalize over a table of inputs; the helper returns the error text in
 * place of a path, so accepted and refused inputs share one table.
 */
#include "core/workspace/virtual_path_resolver.hpp"

#include <gtest/gtest.h>

#include "base/error.hpp"

namespace nyx::workspace {
namespace {

std::string resolve(std::string_view path) {
  try {
    return VirtualPathResolver().normalize(path).as_str();
  } catch (const Error& e) {
    return e.what();
  }
}

TEST(VirtualPathResolver, Normalize) {
  constexpr const char* kBoundary = "Workspace boundary violation: path escapes workspace";
  constexpr const char* kAbsolute = "Absolute paths are not supported by this workspace backend";
  // In "a/../../x" the first ".." cancels "a" and the second climbs above the root. "~" is an
  // ordinary name here, and "c:x" counts as absolute even without a slash.
  const std::pair<const char*, const char*> cases[] = {
      {"", "."},
      {"  \t ", "."},
      {"./", "."},
      {" a/./b/../c ", "a/c"},
      {"a//b/", "a/b"},
      {"a/..", "."},
      {"dir\\file.txt", "dir/file.txt"},
      {"~/notes", "~/notes"},
      {"../x", kBoundary},
      {"a/../../x", kBoundary},
      {"/etc/passwd", kAbsolute},
      {"C:/x", kAbsolute},
      {"c:x", kAbsolute},
      {"\\\\server\\share", kAbsolute},
      {"//server/share", kAbsolute},
      {"\\x", kAbsolute},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(resolve(in), out) << '"' << in << '"';
}

}  // namespace
}  // namespace nyx::workspace
