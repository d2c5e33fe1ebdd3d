/*
 * Judges a path or pattern by its text alone, without asking the file system. A trimmed view is
 * tested for being empty, then absolute, then for a parent segment, and the first test that fails
 * throws.
 */
#include "core/workspace/path.hpp"

#include <fmt/format.h>

#include "base/error.hpp"
#include "base/text/trim.hpp"

namespace nyx::workspace {
namespace {

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool has_parent_segment(std::string_view s) {
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = s.find_first_of("/\\", start);
    // Whole segments are compared, so "a/../b" is refused while "a..b" passes.
    if (s.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start) == "..") {
      return true;
    }
    if (end == std::string_view::npos) return false;
    start = end + 1;
  }
}

}  // namespace

void validate_relative_pattern(std::string_view pattern, std::string_view label) {
  const std::string_view p = text::trim(pattern);
  if (p.empty()) throw Error(fmt::format("{} cannot be empty", label));
  // A letter and a colon are enough, so "C:x" is refused too.
  const bool absolute =
      p.front() == '/' || p.starts_with("\\\\") || (p.size() >= 2 && is_ascii_letter(p[0]) && p[1] == ':');
  if (absolute) throw Error(fmt::format("{} must be relative to the workspace", label));
  if (has_parent_segment(p))
    throw Error(fmt::format("{} must not contain parent directory traversal", label));
}

}  // namespace nyx::workspace
