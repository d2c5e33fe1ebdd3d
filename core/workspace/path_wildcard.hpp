#pragma once

#include <string_view>

#include "core/workspace/wildcard_matcher.hpp"

// The wildcard syntax of ignore files and of grep's file filter: "*", "?"
// and classes ("[a-z]", "[!a]" or "[^a]") never match "/"; "**/" at the
// start, "/**/" inside and "/**" at the end cross directories (another "**"
// is a "*"); a backslash makes the next character literal; with `braces`,
// "{a,b}" matches either alternative.
namespace nyx::workspace {

// Throws nyx::Error with the reason for an unclosed class or brace, nested
// braces or a trailing backslash.
WildcardMatcher compile_path_wildcard(std::string_view pattern, bool braces);

}  // namespace nyx::workspace
