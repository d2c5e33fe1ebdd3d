#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/workspace/wildcard_matcher.hpp"

// Patterns of the workspace glob: "/"-separated components, each matched
// against one directory entry's name. "*" and "?" stay inside a name, "[..]"
// and "[!..]" are classes ("]" first is literal, "a-z" a range), "**" alone
// as a component matches any number of directory levels. No escapes, no
// braces; a "*" also matches names that start with ".".
namespace nyx::workspace {

struct GlobPatternError {
  std::size_t position;  // in characters
  std::string message;
  // "Pattern syntax error near position {}: {}"
  std::string text() const;
};

struct GlobComponent {
  bool recursive = false;               // "**"
  std::optional<std::string> literal;   // no wildcard: the name itself
  std::optional<WildcardMatcher> name;  // otherwise; never matched against "." or ".."
};

struct ParsedGlob {
  std::vector<GlobComponent> components;
  bool require_dir = false;  // the pattern ends in "/"
};

// Throws GlobPatternError.
ParsedGlob parse_glob_pattern(std::string_view pattern);

// The same syntax matched against a whole "/"-separated path at once, as
// object stores need: "*", "?" and classes also match "/", "**/" matches
// any number of leading directories. Throws GlobPatternError.
WildcardMatcher compile_whole_path_glob(std::string_view pattern);

}  // namespace nyx::workspace
