#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace re2 {
class RE2;
}

namespace nyx::hooks {

// A hook glob turned into its matcher once, so that firing a hook matches
// without compiling anything (rules: HookMatcher::glob_match). Cheap to copy.
class CompiledGlob {
 public:
  explicit CompiledGlob(std::string_view pattern);

  bool matches(std::string_view text) const;

 private:
  enum class Kind { Everything, Suffix, Regex, Literal };
  Kind kind_ = Kind::Literal;
  std::string text_;                    // the suffix, or the pattern compared as text
  std::shared_ptr<const re2::RE2> re_;  // Regex only
};

}  // namespace nyx::hooks
