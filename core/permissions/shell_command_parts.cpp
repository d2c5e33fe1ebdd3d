#include "core/permissions/shell_command_parts.hpp"

#include "base/text/trim.hpp"

namespace nyx::permissions {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }

// Drops leading "{", "}" and "!" words: "{ rm x" runs rm.
std::string_view without_group_words(std::string_view part) {
  for (;;) {
    part = text::trim(part);
    if (part.empty() || (part[0] != '{' && part[0] != '}' && part[0] != '!')) return part;
    if (part.size() > 1 && !is_blank(part[1])) return part;
    part.remove_prefix(1);
  }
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
    std::string_view part = without_group_words(command.substr(start, i - start));
    if (!part.empty()) out.commands.emplace_back(part);
    start = i + 1;
  }
  return out;
}

}  // namespace nyx::permissions
