/*
 * Lets the file system resolve links and ".." first and compares the outcome with the root
 * afterwards, since a test on the unresolved text would accept a link that leads out. Both
 * resolvers join the caller's text to the root, run realpath and then test containment by
 * components. The read side resolves the whole path; the write side resolves the parent alone,
 * because the target may not exist yet, and appends the last name at the end.
 */
#include "common/tools/path_confinement.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/error.hpp"
#include "base/fs/os_error.hpp"

namespace nyx::common::tools {
namespace {

// Components as a path library sees them: empty segments and "." dropped
// (a leading "." of a relative path kept), a leading "/" as its own component.
std::vector<std::string_view> components(std::string_view p) {
  std::vector<std::string_view> out;
  if (p.starts_with('/')) out.push_back("/");
  std::size_t start = 0;
  while (start <= p.size()) {
    std::size_t end = p.find('/', start);
    if (end == std::string_view::npos) end = p.size();
    const std::string_view seg = p.substr(start, end - start);
    // "./a" keeps its "." but "/./a" does not, because "/" is already in the list by then.
    if (!seg.empty() && (seg != "." || (out.empty() && start == 0))) out.push_back(seg);
    start = end + 1;
  }
  return out;
}

// The platform's join: an absolute `path` replaces the root.
std::string join(const std::filesystem::path& root, std::string_view path) {
  if (path.starts_with('/')) return std::string(path);
  std::string out = root.native();
  if (out.empty() || out.back() != '/') out += '/';
  out += path;
  return out;
}

// realpath(3); throws the os error text.
std::filesystem::path canonical(const std::string& p, const char* context) {
  char buf[PATH_MAX];
  if (::realpath(p.c_str(), buf) == nullptr)
    throw Error(fmt::format("{}: {}", context, fs::os_error_text(errno)));
  return buf;
}

}  // namespace

bool starts_with_components(std::string_view path, std::string_view base) {
  const auto p = components(path);
  const auto b = components(base);
  if (b.size() > p.size()) return false;
  for (std::size_t i = 0; i < b.size(); ++i) {
    if (p[i] != b[i]) return false;
  }
  return true;
}

std::filesystem::path resolve_path(const std::filesystem::path& root, std::string_view path) {
  auto resolved = canonical(join(root, path), "Failed to resolve path");
  if (!starts_with_components(resolved.native(), root.native()))
    throw Error(fmt::format("Path escapes workspace: {}", path));
  return resolved;
}

std::filesystem::path resolve_path_for_write(const std::filesystem::path& root, std::string_view path) {
  const std::string joined = join(root, path);
  const auto parts = components(joined);
  const auto invalid = [&] {
    return Error(fmt::format("Invalid path or parent directory doesn't exist: {}", path));
  };
  // The root component alone has no parent.
  if (parts.size() < 2) throw invalid();
  std::string parent;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    // No slash follows the root component, which is one itself: "/", "w", "a", "f" gives the
    // parent "/w/a".
    if (i > 1 || (i == 1 && parts[0] != "/")) parent += '/';
    parent += parts[i];
  }
  struct stat st {};
  // Comes before canonical so that a missing parent gives the invalid-path message instead of the
  // os error text.
  if (::stat(parent.c_str(), &st) != 0) throw invalid();
  auto resolved = canonical(parent, "Failed to resolve parent");
  if (!starts_with_components(resolved.native(), root.native()))
    throw Error(fmt::format("Path escapes workspace: {}", path));
  const std::string_view last = parts.back();
  // The last component is appended unresolved, so ".." would name the directory above the parent
  // just checked.
  if (last == "..") throw invalid();
  return resolved / std::string(last);
}

}  // namespace nyx::common::tools
