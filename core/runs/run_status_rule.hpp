#pragma once

#include "core/events/agent_event.hpp"
#include "core/records/run_snapshot.hpp"

namespace nyx::runs {

// Moves a run's status and outcome for one recorded event. Only agent_end
// and error respect a cancelled run; the step events reopen any other
// finished run, and planning holds until agent_start, agent_end or error.
void apply_event_to_snapshot(RunSnapshot& snapshot, const events::AgentEvent& event);

}  // namespace nyx::runs
