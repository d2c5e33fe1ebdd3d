/*
 * Compiles wildcard tokens into a test for whole texts. The constructor joins neighbouring
 * literals and looks for a shape that plain string comparison can decide; when none fits, regex_of
 * writes an RE2 program instead. matches() switches on the chosen shape. A shape replaces the
 * program, so it has to give the same answer, including that "*" stops at "/" when literal_slash
 * is set.
 */
#include "core/workspace/wildcard_matcher.hpp"

#include <re2/re2.h>

#include "base/error.hpp"
#include "base/text/utf8.hpp"

namespace nyx::workspace {

namespace {

using Kind = WildcardToken::Kind;

// Writes ASCII other than letters and digits as a hex escape, so that "]", "^" or "-" cannot be
// read as class syntax: "]" becomes \x{5d}.
void append_class_char(std::string& out, char32_t c) {
  if (c < 0x80 && !((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "\\x{%x}", static_cast<unsigned>(c));
    out += buf;
  } else {
    text::append_utf8(out, c);
  }
}

std::string regex_of(const std::vector<WildcardToken>& tokens, bool literal_slash) {
  std::string re = "(?s)";
  const char* one = literal_slash ? "[^/]" : ".";
  for (const WildcardToken& t : tokens) {
    switch (t.kind) {
      case Kind::Literal: re += RE2::QuoteMeta(t.text); break;
      case Kind::AnyChar: re += one; break;
      case Kind::AnySequence:
        re += one;
        re += "*";
        break;
      case Kind::AnyPath: re += ".*"; break;
      // The group is optional as a whole: followed by the literal "a.c" it matches "a.c" and
      // "x/y/a.c" but not "xa.c".
      case Kind::AnyDirs: re += "(?:.*/)?"; break;
      case Kind::Class: {
        re += t.negated ? "[^" : "[";
        // Without this a negated class would accept "/"; excluding "a" gives "[^/a]".
        if (t.negated && literal_slash) re += "/";
        for (auto [lo, hi] : t.ranges) {
          append_class_char(re, lo);
          if (hi != lo) {
            re += "-";
            append_class_char(re, hi);
          }
        }
        if (t.ranges.empty() && !t.negated) re += "^\\x{0}-\\x{10ffff}";  // matches nothing
        re += "]";
        break;
      }
      case Kind::AltOpen: re += "(?:"; break;
      case Kind::AltNext: re += "|"; break;
      case Kind::AltClose: re += ")"; break;
    }
  }
  return re;
}

}  // namespace

WildcardMatcher::WildcardMatcher(std::vector<WildcardToken> tokens, bool literal_slash)
    : literal_slash_(literal_slash) {
  // Adjacent literals joined, so shapes are seen through "a" "b" splits.
  std::vector<WildcardToken> merged;
  for (auto& t : tokens) {
    if (t.kind == Kind::Literal && !merged.empty() && merged.back().kind == Kind::Literal) {
      merged.back().text += t.text;
    } else {
      merged.push_back(std::move(t));
    }
  }
  const auto is = [&](std::size_t i, Kind k) { return i < merged.size() && merged[i].kind == k; };
  const std::size_t n = merged.size();
  const auto slash_free = [](const std::string& s) { return s.find('/') == std::string::npos; };
  // An empty token list keeps an empty literal_ and so matches only the empty text.
  if (n == 0) {
    shape_ = Shape::Exact;
  } else if (n == 1 && is(0, Kind::Literal)) {
    shape_ = Shape::Exact;
    literal_ = merged[0].text;
  } else if (n == 1 && is(0, Kind::AnySequence)) {
    shape_ = Shape::AnyName;
  } else if (n == 2 && is(0, Kind::AnySequence) && is(1, Kind::Literal) && slash_free(merged[1].text)) {
    shape_ = Shape::Suffix;
    literal_ = merged[1].text;
  } else if (n == 2 && is(0, Kind::Literal) && is(1, Kind::AnySequence)) {
    shape_ = Shape::Prefix;
    literal_ = merged[0].text;
  } else if (n == 3 && is(0, Kind::AnySequence) && is(1, Kind::Literal) && is(2, Kind::AnySequence) &&
             slash_free(merged[1].text)) {
    // A literal with "/" is left to the program, because with literal slashes matches() refuses
    // this shape for any text containing "/", and "*a/b*" could never match.
    shape_ = Shape::Contains;
    literal_ = merged[1].text;
  }
  if (shape_ != Shape::Program) return;
  RE2::Options options;
  options.set_log_errors(false);
  options.set_dot_nl(true);
  program_ = std::make_unique<RE2>(regex_of(merged, literal_slash), options);
  // RE2 reports a bad pattern through ok() and does not throw; an AltOpen that is never closed
  // ends here.
  if (!program_->ok()) throw Error("invalid wildcard pattern: " + program_->error());
}

WildcardMatcher::WildcardMatcher(WildcardMatcher&&) noexcept = default;
WildcardMatcher& WildcardMatcher::operator=(WildcardMatcher&&) noexcept = default;
WildcardMatcher::~WildcardMatcher() = default;

bool WildcardMatcher::matches(std::string_view s) const {
  // A "*" that may not cross "/" fails on any "/" outside the literal part.
  const auto no_slash = [&](std::string_view part) {
    return !literal_slash_ || part.find('/') == std::string_view::npos;
  };
  switch (shape_) {
    case Shape::Exact: return s == literal_;
    case Shape::AnyName: return no_slash(s);
    // ends_with is tested first, so the subtraction cannot wrap. For "*.rs" and "src/a.rs" the
    // rest is "src/a", which fails when slashes are literal.
    case Shape::Suffix: return s.ends_with(literal_) && no_slash(s.substr(0, s.size() - literal_.size()));
    case Shape::Prefix: return s.starts_with(literal_) && no_slash(s.substr(literal_.size()));
    case Shape::Contains: {
      if (!no_slash(s)) return false;
      return s.find(literal_) != std::string_view::npos;
    }
    case Shape::Program: return RE2::FullMatch(re2::StringPiece(s.data(), s.size()), *program_);
  }
  return false;
}

}  // namespace nyx::workspace
