#include "core/hooks/compiled_glob.hpp"

#include <re2/re2.h>

#include <algorithm>

namespace nyx::hooks {
namespace {

void replace_all(std::string& s, std::string_view from, std::string_view to) {
  for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
    s.replace(at, from.size(), to);
  }
}

std::string glob_to_regex(std::string_view pattern) {
  std::string re(pattern);
  replace_all(re, ".", "\\.");
  replace_all(re, "**/", "__DOUBLE_STAR_SLASH__");
  replace_all(re, "**", "__DOUBLE_STAR__");
  replace_all(re, "*", "[^/]*");
  replace_all(re, "__DOUBLE_STAR_SLASH__", "(?:.*/)?");
  replace_all(re, "__DOUBLE_STAR__", ".*");
  return "^" + re + "$";
}

// Characters the regular expression reads as anything but themselves, once
// "." is escaped and the stars are replaced.
constexpr std::string_view kRegexSyntax = "\\^$|?+()[]{}";

bool plain_ascii(unsigned char c) { return c >= 0x20 && c < 0x7f; }

}  // namespace

std::shared_ptr<const CompiledGlob::StarAutomaton> CompiledGlob::star_automaton(std::string_view pattern) {
  if (pattern.find("__DOUBLE_STAR") != std::string_view::npos) return nullptr;
  for (const char c : pattern) {
    if (!plain_ascii(static_cast<unsigned char>(c)) || kRegexSyntax.find(c) != std::string_view::npos)
      return nullptr;
  }
  // The same replacements as glob_to_regex, in the same order, with one
  // byte for each kind of star.
  constexpr char kDirs = '\x01', kAny = '\x02', kSegment = '\x03';
  std::string tokens(pattern);
  replace_all(tokens, "**/", std::string_view(&kDirs, 1));
  replace_all(tokens, "**", std::string_view(&kAny, 1));
  replace_all(tokens, "*", std::string_view(&kSegment, 1));
  auto automaton = std::make_shared<StarAutomaton>();
  std::size_t bit = 0;
  for (const char c : tokens) {
    if (bit + 2 >= 64) return nullptr;
    const std::uint64_t at = std::uint64_t{1} << bit;
    switch (c) {
      case kDirs:  // "(?:.*/)?": an entry that skips the group or enters it, then any bytes up to a "/"
        automaton->skip_one |= at;
        automaton->skip_two |= at;
        automaton->any |= at << 1;
        automaton->literal['/'] |= at << 1;
        ++bit;
        break;
      case kAny:
        automaton->any |= at;
        automaton->skip_one |= at;
        break;
      case kSegment:
        automaton->segment |= at;
        automaton->skip_one |= at;
        break;
      default: automaton->literal[static_cast<unsigned char>(c)] |= at; break;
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
  auto re = std::make_shared<const RE2>(glob_to_regex(pattern), options);
  if (re->ok()) {
    kind_ = Kind::Regex;
    re_ = std::move(re);
    stars_ = star_automaton(pattern);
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
