#pragma once

#include <compare>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>

namespace nyx::workspace {

// A path relative to the workspace root, as every backend names files: forward
// slashes, no leading or trailing slash, "." for the root, never empty. Built
// only through from_normalized (or the functions that end in it), so that form
// always holds; compared, hashed and sorted as its text.
class WorkspacePath {
 public:
  // Turns backslashes into "/", drops every leading and trailing "/", and
  // gives "." for what is then empty or ".". "." and ".." segments are not
  // resolved: the input is expected to be normalized already.
  static WorkspacePath from_normalized(std::string_view text);

  // The workspace root, ".".
  static WorkspacePath root() { return from_normalized("."); }

  const std::string& as_str() const { return text_; }
  bool is_root() const { return text_ == "."; }

  friend bool operator==(const WorkspacePath&, const WorkspacePath&) = default;
  friend std::strong_ordering operator<=>(const WorkspacePath& a, const WorkspacePath& b) {
    return a.text_.compare(b.text_) <=> 0;
  }
  friend std::ostream& operator<<(std::ostream& os, const WorkspacePath& p) { return os << p.text_; }

 private:
  explicit WorkspacePath(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

// A relative file-system path as a WorkspacePath: its bytes read as UTF-8
// (invalid sequences replaced), backslashes turned into "/", then from_normalized.
WorkspacePath pathbuf_to_workspace_path(const std::filesystem::path& path);

}  // namespace nyx::workspace

template <>
struct std::hash<nyx::workspace::WorkspacePath> {
  std::size_t operator()(const nyx::workspace::WorkspacePath& p) const noexcept {
    return std::hash<std::string>{}(p.as_str());
  }
};
