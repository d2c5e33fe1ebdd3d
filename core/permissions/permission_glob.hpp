#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace re2 {
class RE2;
}

namespace nyx::permissions {

// The glob of permission rules. "name:*" is a plain byte prefix of the value
// as given. Otherwise backslashes in the value count as "/", and the pattern
// matches the whole value: "*" any run without "/", "?" one character other
// than "/", "**" (and "**/") any run without a line break; everything else
// stands for itself. Compiled once per pattern text and shared.
class PermissionGlob {
 public:
  // The compiled form of `pattern`, from a process-wide cache.
  static std::shared_ptr<const PermissionGlob> compile(std::string_view pattern);

  explicit PermissionGlob(std::string pattern);
  ~PermissionGlob();
  PermissionGlob(const PermissionGlob&) = delete;
  PermissionGlob& operator=(const PermissionGlob&) = delete;

  bool matches(std::string_view value) const;

 private:
  enum class Shape { Prefix, Exact, AnyName, NamePrefix, Program, Fallback };
  Shape shape_ = Shape::Program;
  std::string pattern_;
  std::string literal_;  // the prefix, or the text compared whole
  std::string suffix_;
  std::unique_ptr<re2::RE2> program_;
};

// One-off match through the cache.
bool glob_match(std::string_view pattern, std::string_view value);

}  // namespace nyx::permissions
