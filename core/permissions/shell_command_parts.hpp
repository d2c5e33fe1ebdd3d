#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace nyx::permissions {

// A shell command as permission rules see it: the simple commands it chains.
struct ShellCommandParts {
  // Split at ";", "&", "&&", "||", "|", line breaks, "(", ")" and backquotes,
  // each trimmed, empty ones left out; leading "{", "}" and "!" words are
  // dropped, so a grouped or negated command is seen by its own name. Quotes
  // are not interpreted: a separator inside quotes splits too, which can only
  // make allow rules stricter and deny rules wider.
  std::vector<std::string> commands;
  // A command substitution or subshell ("$(", "(", backquote): what runs
  // cannot be told from the text, so no allow rule covers it.
  bool opaque = false;
};

ShellCommandParts split_shell_command(std::string_view command);

}  // namespace nyx::permissions
