#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace re2 {
class RE2;
}

// One compiled wildcard pattern, whichever syntax it was written in (the
// glob patterns of glob, the grep file filter, ignore-file lines): the
// parsers turn text into tokens, this matches whole texts against them.
// Common shapes ("name", "*.ext", "prefix*", "*part*") are compared
// directly; the rest runs as an RE2 program.
namespace nyx::workspace {

struct WildcardToken {
  enum class Kind {
    Literal,      // `text`
    AnyChar,      // one character ("/" only when slashes are not literal)
    AnySequence,  // any characters ("/" only when slashes are not literal)
    AnyPath,      // any characters, "/" included
    AnyDirs,      // nothing, or any characters ending in "/"
    Class,        // one character in (or, negated, not in) `ranges`
    AltOpen,      // "{": alternatives separated by AltNext, closed by AltClose
    AltNext,
    AltClose,
  };
  Kind kind = Kind::Literal;
  std::string text;
  bool negated = false;
  std::vector<std::pair<char32_t, char32_t>> ranges;
};

class WildcardMatcher {
 public:
  // `literal_slash`: "*", "?" and classes never match "/".
  WildcardMatcher(std::vector<WildcardToken> tokens, bool literal_slash);
  WildcardMatcher(WildcardMatcher&&) noexcept;
  WildcardMatcher& operator=(WildcardMatcher&&) noexcept;
  ~WildcardMatcher();

  // The whole text matches.
  bool matches(std::string_view text) const;
  // The pattern is one literal text (no wildcard at all).
  bool is_literal() const { return shape_ == Shape::Exact; }

 private:
  enum class Shape { Exact, Suffix, Prefix, Contains, AnyName, Program };
  Shape shape_ = Shape::Program;
  std::string literal_;
  bool literal_slash_ = true;
  std::unique_ptr<re2::RE2> program_;
};

}  // namespace nyx::workspace
