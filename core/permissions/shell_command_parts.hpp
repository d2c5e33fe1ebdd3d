#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace nyx::permissions {

// A shell command as permission rules see it: the simple commands it chains.
struct ShellCommandParts {
  // Split at ";", "&", "&&", "||", "|", line breaks, "(", ")" and backquotes,
  // each trimmed, empty ones left out. The words that lead a simple command
  // without being it are dropped: reserved words ("if", "then", "do", "{",
  // "!", ...), a function's "function name", the prefixes "time", "exec",
  // "command", "builtin" and "nohup" with their options, and variable
  // assignments; so "if true; then time rm x; fi" is seen as "true" and
  // "rm x". Quotes are not interpreted: a separator inside quotes splits too,
  // which can only make allow rules stricter and deny rules wider.
  std::vector<std::string> commands;
  // A command substitution or subshell ("$(", "(", backquote), or a variable
  // assignment (PATH, LD_PRELOAD and the like change what a command does):
  // what runs cannot be told from the text, so no allow rule covers it.
  bool opaque = false;
};

ShellCommandParts split_shell_command(std::string_view command);

}  // namespace nyx::permissions
