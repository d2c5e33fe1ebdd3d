#pragma once

#include <string_view>

namespace nyx::workspace {

// Checks a path or pattern that must stay inside the workspace; `label` names
// it in the message ("glob pattern", "script path"). After trimming white
// space at both ends, throws nyx::Error with the label followed by:
//   " cannot be empty"                              nothing left;
//   " must be relative to the workspace"            starts with "/", "//", two
//                                                   backslashes, or an ASCII
//                                                   letter and ":";
//   " must not contain parent directory traversal"  a segment between slashes
//                                                   (backslashes count as
//                                                   slashes) is exactly "..".
// The pattern itself is not changed.
void validate_relative_pattern(std::string_view pattern, std::string_view label);

}  // namespace nyx::workspace
