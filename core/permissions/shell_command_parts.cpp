#include "core/permissions/shell_command_parts.hpp"

#include <algorithm>
#include <array>
#include <span>

#include "base/text/trim.hpp"

namespace nyx::permissions {
namespace {

// Reserved words that may stand before a simple command and run nothing of
// their own.
constexpr std::array<std::string_view, 18> kGrammarWords = {"!",     "{",     "}",   "if",     "then", "elif",
                                                            "else",  "fi",    "for", "select", "case", "esac",
                                                            "while", "until", "do",  "done",   "[[",   "]]"};

// Words that open a compound command: in "coproc name {", the word before
// one names the coprocess.
constexpr std::array<std::string_view, 8> kCompoundOpeners = {"{",   "if",     "while", "until",
                                                              "for", "select", "case",  "[["};

// Commands that run the command after them; `flags` are the letters of their
// options, `name_option` one taking a value ("exec -a name").
struct CommandPrefix {
  std::string_view name;
  std::string_view flags;
  char name_option = 0;
};

constexpr std::array<CommandPrefix, 5> kCommandPrefixes = {{
    {"time", "p"},
    {"exec", "cl", 'a'},
    {"command", "pvV"},
    {"builtin", ""},
    {"nohup", ""},
}};

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }

bool is_one_of(std::string_view word, std::span<const std::string_view> words) {
  return std::find(words.begin(), words.end(), word) != words.end();
}

// Where the word at the start of `s` ends: at the first blank outside quotes,
// or at the end when a quote is left open.
std::size_t word_end(std::string_view s) {
  char quote = 0;
  std::size_t i = 0;
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if (quote != 0) {
      if (c == quote) {
        quote = 0;
      } else if (c == '\\' && quote == '"') {
        ++i;
      }
    } else if (c == '\'' || c == '"') {
      quote = c;
    } else if (c == '\\') {
      ++i;
    } else if (is_blank(c)) {
      break;
    }
  }
  return std::min(i, s.size());
}

std::string_view first_word(std::string_view s) { return s.substr(0, word_end(s)); }

std::string_view after_first_word(std::string_view s) { return text::trim_start(s.substr(word_end(s))); }

// "NAME=value", "NAME+=value", "NAME[i]=value".
bool is_assignment(std::string_view word) {
  const auto name_char = [](char c, bool first) {
    return c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (!first && c >= '0' && c <= '9');
  };
  std::size_t i = 0;
  while (i < word.size() && name_char(word[i], i == 0)) ++i;
  if (i == 0) return false;
  if (i < word.size() && word[i] == '[') {
    i = word.find(']', i);
    if (i == std::string_view::npos) return false;
    ++i;
  }
  if (i < word.size() && word[i] == '+') ++i;
  return i < word.size() && word[i] == '=';
}

const CommandPrefix* command_prefix(std::string_view word) {
  for (const auto& p : kCommandPrefixes) {
    if (p.name == word) return &p;
  }
  return nullptr;
}

// Drops the options of a prefix command, up to and including "--".
std::string_view without_options(std::string_view rest, const CommandPrefix& prefix) {
  for (;;) {
    const std::string_view word = first_word(rest);
    if (word == "--") return after_first_word(rest);
    if (prefix.name_option != 0 && word.size() == 2 && word[0] == '-' && word[1] == prefix.name_option) {
      rest = after_first_word(after_first_word(rest));
      continue;
    }
    const bool is_flags = word.size() > 1 && word[0] == '-' &&
                          word.substr(1).find_first_not_of(prefix.flags) == std::string_view::npos;
    if (!is_flags) return rest;
    rest = after_first_word(rest);
  }
}

// The simple command a part runs, without the words that lead it; sets
// `assigned` when a variable assignment was among them.
std::string_view command_of(std::string_view part, bool& assigned) {
  std::string_view rest = text::trim(part);
  while (!rest.empty()) {
    const std::string_view word = first_word(rest);
    const std::string_view after = after_first_word(rest);
    if (is_one_of(word, kGrammarWords)) {
      rest = after;
    } else if (word == "function") {
      rest = after_first_word(after);  // the name; the body follows
    } else if (word == "coproc") {
      rest =
          is_one_of(first_word(after_first_word(after)), kCompoundOpeners) ? after_first_word(after) : after;
    } else if (const CommandPrefix* prefix = command_prefix(word)) {
      rest = without_options(after, *prefix);
    } else if (is_assignment(word)) {
      assigned = true;
      rest = after;
    } else {
      break;
    }
  }
  return rest;
}

bool is_separator(std::string_view command, std::size_t i) {
  switch (command[i]) {
    case ';':
    case '|':
    case '\n':
    case '(':
    case ')':
    case '`': return true;
    case '&':
      // "2>&1", "<&0" and "&>file" redirect; they chain nothing.
      if (i > 0 && (command[i - 1] == '>' || command[i - 1] == '<')) return false;
      return !(i + 1 < command.size() && command[i + 1] == '>');
    default: return false;
  }
}

}  // namespace

ShellCommandParts split_shell_command(std::string_view command) {
  ShellCommandParts out;
  out.opaque = command.find_first_of("(`") != std::string_view::npos;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= command.size(); ++i) {
    if (i < command.size() && !is_separator(command, i)) continue;
    bool assigned = false;
    const std::string_view part = command_of(command.substr(start, i - start), assigned);
    out.opaque = out.opaque || assigned;
    if (!part.empty()) out.commands.emplace_back(part);
    start = i + 1;
  }
  return out;
}

}  // namespace nyx::permissions
