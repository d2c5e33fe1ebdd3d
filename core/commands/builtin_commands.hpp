#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/commands/slash_command.hpp"

namespace nyx::commands {

// help, compact, cost, model, clear, history, tools, mcp, in that order.
std::vector<std::shared_ptr<const SlashCommand>> builtin_commands();

// The session id cut to its first 8 bytes, never inside a character.
std::string_view short_session_id(std::string_view id);

}  // namespace nyx::commands
