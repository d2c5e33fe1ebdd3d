#pragma once

#include <string_view>

namespace nyx::tools {

// Providers refuse a whole request when one tool name is longer than 64
// characters or holds anything outside [A-Za-z0-9_-].
bool is_offerable_tool_name(std::string_view name);

// is_offerable_tool_name, with one warning per refused name for the life of
// the process, so a server tool with such a name is noticed but not repeated
// at every model turn.
bool offer_tool_name_to_model(std::string_view name);

}  // namespace nyx::tools
