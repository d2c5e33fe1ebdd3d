#include "core/hooks/compiled_glob.hpp"

#include <re2/re2.h>

#include <algorithm>
#include <vector>

namespace nyx::hooks {
namespace {

// Characters the regular expression reads as anything but themselves, once
// "." is escaped and the stars are replaced.
constexpr std::string_view kRegexSyntax = "\\^$|?+()[]{}";

bool plain_ascii(unsigned char c) { return c >= 0x20 && c < 0x7f; }

}  // namespace

// One piece of a pattern: a character, or one of the three stars.
struct CompiledGlob::Token {
  enum class Kind : std::uint8_t { Char, Segment, Any, Dirs };  // c, "*", "**", "**/"
  Kind kind = Kind::Char;
  char c = 0;
};

// The glob read once, for both the expression and the automaton. In a run of
// stars, a "/" after it takes the last two as "**/"; the others pair up from
// the left as "**", and an odd one left over is "*".
std::vector<CompiledGlob::Token> CompiledGlob::tokens(std::string_view pattern) {
  using Kind = Token::Kind;
  std::vector<Token> tokens;
  tokens.reserve(pattern.size());
  for (std::size_t i = 0; i < pattern.size();) {
    if (pattern[i] != '*') {
      tokens.push_back({Kind::Char, pattern[i++]});
      continue;
    }
    const std::size_t end = std::min(pattern.find_first_not_of('*', i), pattern.size());
    std::size_t stars = end - i;
    const bool dirs = stars >= 2 && end < pattern.size() && pattern[end] == '/';
    if (dirs) stars -= 2;
    for (; stars >= 2; stars -= 2) tokens.push_back({Kind::Any});
    if (stars == 1) tokens.push_back({Kind::Segment});
    if (dirs) tokens.push_back({Kind::Dirs});
    i = dirs ? end + 1 : end;
  }
  return tokens;
}

std::string CompiledGlob::regex(const std::vector<Token>& tokens) {
  std::string re = "^";
  for (const Token& t : tokens) {
    switch (t.kind) {
      case Token::Kind::Char:
        if (t.c == '.') re += '\\';
        re += t.c;
        break;
      case Token::Kind::Segment: re += "[^/]*"; break;
      case Token::Kind::Any: re += ".*"; break;
      case Token::Kind::Dirs: re += "(?:.*/)?"; break;
    }
  }
  return re + "$";
}

std::shared_ptr<const CompiledGlob::StarAutomaton> CompiledGlob::star_automaton(
    const std::vector<Token>& tokens) {
  auto automaton = std::make_shared<StarAutomaton>();
  std::size_t bit = 0;
  for (const Token& t : tokens) {
    if (bit + 2 >= 64) return nullptr;
    const std::uint64_t at = std::uint64_t{1} << bit;
    switch (t.kind) {
      case Token::Kind::Dirs:
        // "(?:.*/)?": an entry that skips the group or enters it, then any
        // bytes up to a "/".
        automaton->skip_one |= at;
        automaton->skip_two |= at;
        automaton->any |= at << 1;
        automaton->literal['/'] |= at << 1;
        ++bit;
        break;
      case Token::Kind::Any:
        automaton->any |= at;
        automaton->skip_one |= at;
        break;
      case Token::Kind::Segment:
        automaton->segment |= at;
        automaton->skip_one |= at;
        break;
      case Token::Kind::Char:
        if (!plain_ascii(static_cast<unsigned char>(t.c)) || kRegexSyntax.find(t.c) != std::string_view::npos)
          return nullptr;
        automaton->literal[static_cast<unsigned char>(t.c)] |= at;
        break;
    }
    ++bit;
  }
  automaton->accept = std::uint64_t{1} << bit;
  return automaton;
}

std::uint64_t CompiledGlob::StarAutomaton::closure(std::uint64_t states) const {
  for (;;) {
    const std::uint64_t next = states | ((states & skip_one) << 1) | ((states & skip_two) << 2);
    if (next == states) return states;
    states = next;
  }
}

bool CompiledGlob::StarAutomaton::matches(std::string_view text) const {
  std::uint64_t states = closure(1);
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    const std::uint64_t stay = any | (c == '/' ? 0 : segment);
    states = closure(((states & literal[c]) << 1) | (states & stay));
    if (states == 0) return false;
  }
  return (states & accept) != 0;
}

CompiledGlob::CompiledGlob(std::string_view pattern) : pattern_(pattern) {
  // Stars alone mean every path, however many there are.
  if (!pattern.empty() && pattern.find_first_not_of('*') == std::string_view::npos) {
    kind_ = Kind::Everything;
    return;
  }
  if (pattern.starts_with('*') && pattern.find('/') == std::string_view::npos) {
    kind_ = Kind::Suffix;
    text_ = pattern.substr(1);
    return;
  }
  RE2::Options options;
  options.set_log_errors(false);
  const std::vector<Token> pieces = tokens(pattern);
  auto re = std::make_shared<const RE2>(regex(pieces), options);
  if (re->ok()) {
    kind_ = Kind::Regex;
    re_ = std::move(re);
    stars_ = star_automaton(pieces);
  } else {
    kind_ = Kind::Literal;
    text_ = pattern;
  }
}

bool CompiledGlob::matches(std::string_view text) const {
  if (kind_ == Kind::Everything) return true;
  // Backslashes count as "/"; most texts have none and are not copied.
  std::string normalized;
  if (text.find('\\') != std::string_view::npos) {
    normalized.assign(text);
    std::replace(normalized.begin(), normalized.end(), '\\', '/');
    text = normalized;
  }
  switch (kind_) {
    case Kind::Suffix: return text.ends_with(text_);
    case Kind::Regex:
      // The automaton reads bytes as the expression reads ASCII characters;
      // other texts, and newlines ("." stops at one), go to the expression.
      if (stars_ && std::all_of(text.begin(), text.end(), [](char c) {
            return c > 0 && static_cast<unsigned char>(c) < 0x80 && c != '\n';
          }))
        return stars_->matches(text);
      return RE2::PartialMatch(text, *re_);
    default: return text == text_;
  }
}

}  // namespace nyx::hooks
