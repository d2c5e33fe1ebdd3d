#pragma once

#include <string>

#include "base/json/value.hpp"
#include "core/agent/tool_outcome.hpp"

namespace nyx::agent {

// Turns the JSON a queued tool command sent back into the tool's result; the
// first malformed member refuses the whole reply. "exit_code" is read so
// that no failure passes as success: absent or null is 0, an integral number
// in the signed 32-bit range is that number (1.0 is 1), anything else is 1.
ToolOutcome decode_queued_tool_reply(const std::string& tool_name, const json::Value& reply);

}  // namespace nyx::agent
