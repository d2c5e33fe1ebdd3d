#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"

// Perl-style regular expressions with Unicode semantics: \d, \s, \w and \b
// cover every Unicode digit, white space and word character, and the search
// is leftmost-first. Backed by PCRE2 (UTF, UCP, JIT where the machine has it)
// with a bound on backtracking, so a pathological pattern fails its search
// instead of hanging the caller.
namespace nyx::text {

// A pattern the compiler refused, or a search that ran past its bounds.
class RegexError : public nyx::Error {
 public:
  using nyx::Error::Error;
};

// Byte offsets of one match and of its capture groups; a group that took no
// part in the match is absent.
struct RegexMatch {
  std::vector<std::optional<std::pair<std::size_t, std::size_t>>> groups;  // [0] is the whole match

  std::size_t start() const { return groups[0]->first; }
  std::size_t end() const { return groups[0]->second; }
};

class Pcre2Regex {
 public:
  // Throws RegexError carrying the compiler's message and the offset it
  // stopped at.
  explicit Pcre2Regex(std::string_view pattern);
  ~Pcre2Regex();
  Pcre2Regex(Pcre2Regex&&) noexcept;
  Pcre2Regex& operator=(Pcre2Regex&&) noexcept;
  Pcre2Regex(const Pcre2Regex&) = delete;
  Pcre2Regex& operator=(const Pcre2Regex&) = delete;

  // The source text as given.
  const std::string& pattern() const { return pattern_; }
  std::size_t group_count() const;  // capture groups, the whole match not counted
  // The number of the group with this name, if the pattern names one so.
  std::optional<std::size_t> group_index(std::string_view name) const;

  // The leftmost match starting at or after byte `from` of `subject`, which
  // must be valid UTF-8 with `from` on a character boundary (text before
  // `from` still counts for \b and look-behind). Throws RegexError when the
  // search exceeds its backtracking bound. Safe to call from many threads.
  std::optional<RegexMatch> find_at(std::string_view subject, std::size_t from) const;

  // Every non-overlapping match, left to right; an empty match right where
  // the previous match ended is skipped. `on_match` returns false to stop.
  template <class F>
  void for_each_match(std::string_view subject, F&& on_match) const {
    std::size_t from = 0;
    std::optional<std::size_t> last_end;
    while (from <= subject.size()) {
      auto m = find_at(subject, from);
      if (!m) return;
      if (m->start() == m->end() && last_end == m->end()) {
        from = next_boundary(subject, m->end());
        continue;
      }
      last_end = m->end();
      from = m->end();
      if (!on_match(*m)) return;
    }
  }

 private:
  static std::size_t next_boundary(std::string_view subject, std::size_t at);

  struct Compiled;
  std::string pattern_;
  std::unique_ptr<Compiled> compiled_;
};

// The pattern with \d, \D, \s and \S written out as explicit Unicode classes,
// which mean the same under UCP but let the engine skip ahead to candidate
// first bytes. Escapes, \Q...\E runs and character classes are kept intact;
// a negated shorthand inside a class is left as it is, and so is a pattern
// that switches on extended mode, whose comments may hold stray brackets.
std::string expand_unicode_shorthands(std::string_view pattern);

}  // namespace nyx::text
