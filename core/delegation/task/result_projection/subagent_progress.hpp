#pragma once

#include <optional>
#include <string_view>

#include "core/events/agent_event.hpp"

namespace nyx::tools::task {

// The "subagent_progress" report of a child's tool end ("tool_completed")
// or turn end ("turn_completed"); nothing for any other event.
std::optional<events::AgentEvent> synthesize_subagent_progress(const events::AgentEvent& event,
                                                               std::string_view task_id,
                                                               std::string_view session_id);

}  // namespace nyx::tools::task
