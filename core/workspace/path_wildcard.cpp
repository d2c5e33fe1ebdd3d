/*
 * Compiles wildcard text into the token list of a WildcardMatcher in one pass from left to right.
 * The pass runs over code points, so a class range compares characters, not bytes, while literal
 * text is gathered as UTF-8. A bracket is handed to parse_class, which fills the token and returns
 * where to go on. The first syntax error throws, so no matcher is built from part of a pattern.
 */
#include "core/workspace/path_wildcard.hpp"

#include <vector>

#include "base/error.hpp"
#include "base/text/utf8.hpp"

namespace nyx::workspace {

namespace {

using Kind = WildcardToken::Kind;

// "[" at `i`; returns the index after "]".
std::size_t parse_class(const std::u32string& p, std::size_t i, WildcardToken& t) {
  t.kind = Kind::Class;
  ++i;
  if (i < p.size() && (p[i] == U'!' || p[i] == U'^')) {
    t.negated = true;
    ++i;
  }
  // A "]" in first place is a member, not the end: "[]a]" holds "]" and "a".
  bool first = true;
  while (i < p.size()) {
    char32_t c = p[i];
    if (c == U']' && !first) return i + 1;
    first = false;
    if (c == U'\\' && i + 1 < p.size()) c = p[++i];
    // A "-" right before "]" makes no range: "[a-]" holds "a" and "-".
    if (i + 2 < p.size() && p[i + 1] == U'-' && p[i + 2] != U']') {
      char32_t hi = p[i + 2];
      std::size_t next = i + 3;
      if (hi == U'\\' && i + 3 < p.size()) {
        hi = p[i + 3];
        next = i + 4;
      }
      if (c > hi) throw Error("invalid range in character class");
      t.ranges.emplace_back(c, hi);
      i = next;
    } else {
      t.ranges.emplace_back(c, c);
      ++i;
    }
  }
  throw Error("unclosed character class; missing ']'");
}

}  // namespace

WildcardMatcher compile_path_wildcard(std::string_view pattern, bool braces) {
  const std::u32string p = text::to_utf32(pattern);
  std::vector<WildcardToken> tokens;
  const auto literal = [&](char32_t c) {
    // Neighbouring literal characters share one token: "ab*" gives the literal "ab" and an
    // AnySequence.
    if (tokens.empty() || tokens.back().kind != Kind::Literal)
      tokens.push_back({Kind::Literal, {}, false, {}});
    text::append_utf8(tokens.back().text, c);
  };
  // Is 0 or 1, as nesting throws. At 0 a "," or "}" is a literal.
  int depth = 0;
  std::size_t i = 0;
  while (i < p.size()) {
    const char32_t c = p[i];
    if (c == U'\\') {
      if (i + 1 >= p.size()) throw Error("dangling '\\'");
      literal(p[i + 1]);
      i += 2;
    } else if (c == U'?') {
      tokens.push_back({Kind::AnyChar, {}, false, {}});
      ++i;
    } else if (c == U'*') {
      std::size_t j = i;
      while (j < p.size() && p[j] == U'*') ++j;
      const bool at_start = i == 0 || p[i - 1] == U'/';
      const bool at_end = j == p.size();
      if (j - i >= 2 && at_start && (at_end || p[j] == U'/')) {
        if (at_end) {
          tokens.push_back({Kind::AnyPath, {}, false, {}});
          i = j;
        } else {
          tokens.push_back({Kind::AnyDirs, {}, false, {}});
          i = j + 1;  // the "/" belongs to it
        }
      } else {
        tokens.push_back({Kind::AnySequence, {}, false, {}});
        i = j;
      }
    } else if (c == U'[') {
      WildcardToken t;
      i = parse_class(p, i, t);
      tokens.push_back(std::move(t));
    } else if (braces && c == U'{') {
      if (depth > 0) throw Error("nested alternate groups are not allowed");
      ++depth;
      tokens.push_back({Kind::AltOpen, {}, false, {}});
      ++i;
    } else if (braces && c == U',' && depth > 0) {
      tokens.push_back({Kind::AltNext, {}, false, {}});
      ++i;
    } else if (braces && c == U'}' && depth > 0) {
      --depth;
      tokens.push_back({Kind::AltClose, {}, false, {}});
      ++i;
    } else {
      literal(c);
      ++i;
    }
  }
  if (depth > 0) throw Error("unclosed alternate group; missing '}'");
  return WildcardMatcher(std::move(tokens), true);
}

}  // namespace nyx::workspace
