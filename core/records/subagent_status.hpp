#pragma once

#include <cstdint>
#include <string_view>

#include "base/json/value.hpp"

namespace nyx::subagent_task_tracker {

// Where a delegated task stands; all but Running are terminal.
enum class SubagentStatus : std::uint8_t { Running, Completed, Failed, Cancelled };

// "running", "completed", "failed", "cancelled".
std::string_view to_string(SubagentStatus status);
// One of the four texts; anything else fails with "unknown variant `x`, ...".
SubagentStatus subagent_status_from_json(const json::Value& v);

}  // namespace nyx::subagent_task_tracker
