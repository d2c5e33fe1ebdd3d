/*
 * Judges paths by their text alone, under two separator rules. The checks that refuse input split
 * at both kinds of slash, so that "a\\..\\b" is caught on every host, while normalization walks
 * "/" only and leaves a backslash inside a name.
 */
#include "common/tools/relative_path.hpp"

#include <fmt/format.h>

#include <string>

#include "base/error.hpp"
#include "base/text/trim.hpp"

namespace nyx::workspace {
namespace {

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// True when a segment between slashes (backslashes count as slashes) passes `test`.
template <class Test>
bool any_segment(std::string_view s, Test test) {
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = s.find_first_of("/\\", start);
    // Without a further slash the rest of the text is the last segment, so empty text is tested
    // once, as an empty segment.
    if (test(s.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start))) {
      return true;
    }
    if (end == std::string_view::npos) return false;
    start = end + 1;
  }
}

bool has_parent_segment(std::string_view s) {
  return any_segment(s, [](std::string_view seg) { return seg == ".."; });
}

}  // namespace

bool has_drive_or_share_prefix(std::string_view p) {
  return p.size() >= 2 &&
         ((is_ascii_letter(p[0]) && p[1] == ':') || p.starts_with("\\\\") || p.starts_with("//"));
}

bool has_dot_segment(std::string_view path) {
  return any_segment(path, [](std::string_view seg) { return seg == "." || seg == ".."; });
}

std::filesystem::path normalize_relative_path(std::string_view path) {
  if (path.starts_with('/')) throw Error("Absolute paths are not supported by this workspace backend");
  std::filesystem::path out;
  // "a/b/../../c" takes the result through a, a/b, a and empty to c; in "a/../../x" the second
  // ".." meets an empty result and throws, whatever names follow.
  for_each_path_step(path, [&](std::string_view segment) {
    if (segment != "..") {
      out /= std::string(segment);
    } else if (out.empty()) {
      throw Error("Workspace boundary violation: path escapes workspace");
    } else {
      out = out.parent_path();
    }
  });
  return out;
}

void validate_relative_pattern(std::string_view pattern, std::string_view label) {
  const std::string_view p = text::trim(pattern);
  if (p.empty()) throw Error(fmt::format("{} cannot be empty", label));
  // Tested before parent segments, so "/../x" is reported as not relative.
  if (p.front() == '/' || has_drive_or_share_prefix(p))
    throw Error(fmt::format("{} must be relative to the workspace", label));
  if (has_parent_segment(p))
    throw Error(fmt::format("{} must not contain parent directory traversal", label));
}

}  // namespace nyx::workspace
