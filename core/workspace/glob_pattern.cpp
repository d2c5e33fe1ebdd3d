/*
 * Turns glob text into matchers in two ways: split at "/" into components, or kept whole to match
 * a full path. Both use one tokenizer, which works on UTF-32 so that error positions count
 * characters, and which throws at the first fault. Splitting runs it over the whole pattern, then
 * on each component with that component's offset.
 */
#include "core/workspace/glob_pattern.hpp"

#include <fmt/format.h>

#include "base/text/utf8.hpp"

namespace nyx::workspace {

namespace {

using Kind = WildcardToken::Kind;

constexpr const char* kWildcards = "wildcards are either regular `*` or recursive `**`";
constexpr const char* kRecursive = "recursive wildcards must form a single path component";
constexpr const char* kRange = "invalid range pattern";

// Reads the inside of a class as inclusive ranges, a single character being a range of one. A "-"
// joins only with a character on each side: "a-c-e" gives a-c, "-" and "e".
std::vector<std::pair<char32_t, char32_t>> class_ranges(const std::u32string& s) {
  std::vector<std::pair<char32_t, char32_t>> out;
  std::size_t i = 0;
  while (i < s.size()) {
    if (i + 3 <= s.size() && s[i + 1] == U'-') {
      // A reversed range matches nothing.
      if (s[i] <= s[i + 2]) out.emplace_back(s[i], s[i + 2]);
      i += 3;
    } else {
      out.emplace_back(s[i], s[i]);
      ++i;
    }
  }
  return out;
}

// Tokens of one component (or the whole pattern, when only validating).
std::vector<WildcardToken> tokens_of(const std::u32string& c, std::size_t offset, bool& recursive) {
  std::vector<WildcardToken> tokens;
  recursive = false;
  std::size_t i = 0;
  while (i < c.size()) {
    const char32_t ch = c[i];
    if (ch == U'?') {
      tokens.push_back({Kind::AnyChar, {}, false, {}});
      ++i;
    } else if (ch == U'*') {
      const std::size_t old = i;
      while (i < c.size() && c[i] == U'*') ++i;
      const std::size_t count = i - old;
      if (count > 2) throw GlobPatternError{offset + old + 2, kWildcards};
      if (count == 2) {
        // The "/" test serves scans of a whole pattern; inside a split component only old == 0 can
        // hold.
        const bool starts = old == 0 || c[old - 1] == U'/';
        if (!starts) throw GlobPatternError{offset + old - 1, kRecursive};
        bool dirs = false;
        if (i < c.size() && c[i] == U'/') {
          ++i;
          dirs = true;
        } else if (i != c.size()) {
          throw GlobPatternError{offset + i, kRecursive};
        }
        recursive = true;
        // "**/" stands for whole directories (or none); a final "**" for anything.
        tokens.push_back({dirs ? Kind::AnyDirs : Kind::AnyPath, {}, false, {}});
      } else {
        tokens.push_back({Kind::AnySequence, {}, false, {}});
      }
    } else if (ch == U'[') {
      if (i + 4 <= c.size() && c[i + 1] == U'!') {
        // Searching from i + 3 makes a "]" right after "!" a member: "[!]]" excludes "]".
        const std::size_t close = c.find(U']', i + 3);
        if (close != std::u32string::npos) {
          tokens.push_back({Kind::Class, {}, true, class_ranges(c.substr(i + 2, close - i - 2))});
          i = close + 1;
          continue;
        }
      } else if (i + 3 <= c.size() && c[i + 1] != U'!') {
        const std::size_t close = c.find(U']', i + 2);
        if (close != std::u32string::npos) {
          tokens.push_back({Kind::Class, {}, false, class_ranges(c.substr(i + 1, close - i - 1))});
          i = close + 1;
          continue;
        }
      }
      throw GlobPatternError{offset + i, kRange};
    } else {
      WildcardToken t{Kind::Literal, {}, false, {}};
      text::append_utf8(t.text, ch);
      tokens.push_back(std::move(t));
      ++i;
    }
  }
  return tokens;
}

}  // namespace

std::string GlobPatternError::text() const {
  return fmt::format("Pattern syntax error near position {}: {}", position, message);
}

ParsedGlob parse_glob_pattern(std::string_view pattern) {
  const std::u32string all = text::to_utf32(pattern);
  bool recursive = false;
  // The tokens are dropped; this pass only validates. The loop below can still throw: "[a/b]" is a
  // valid class here, but its first component "[a" is unclosed and fails at position 0.
  tokens_of(all, 0, recursive);  // errors are positioned in the whole pattern

  ParsedGlob parsed;
  parsed.require_dir = pattern.ends_with('/');
  std::size_t start = 0;
  while (start < all.size()) {
    std::size_t end = all.find(U'/', start);
    if (end == std::u32string::npos) end = all.size();
    const std::u32string part = all.substr(start, end - start);
    const std::size_t offset = start;
    start = end + 1;
    if (part.empty()) continue;  // "a//b" is "a/b"
    GlobComponent c;
    auto tokens = tokens_of(part, offset, c.recursive);
    if (c.recursive) {
      // Consecutive "**" components act as one.
      if (!parsed.components.empty() && parsed.components.back().recursive) continue;
    } else {
      bool literal = true;
      std::string text;
      for (const auto& t : tokens) {
        if (t.kind != Kind::Literal) literal = false;
        // Wildcard tokens carry no text, so the joined string is the full name only when every
        // token is a literal.
        text += t.text;
      }
      if (literal) {
        c.literal = std::move(text);
      } else {
        c.name.emplace(std::move(tokens), false);
      }
    }
    parsed.components.push_back(std::move(c));
  }
  return parsed;
}

WildcardMatcher compile_whole_path_glob(std::string_view pattern) {
  bool recursive = false;
  return WildcardMatcher(tokens_of(text::to_utf32(pattern), 0, recursive), false);
}

}  // namespace nyx::workspace
