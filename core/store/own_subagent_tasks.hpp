#pragma once

#include <string_view>
#include <vector>

#include "core/records/subagent_task_snapshot.hpp"

namespace nyx::store {

// The delegated-task records a save of `session_id` may keep: those of no
// parent session or of this one, in order. A record of another parent would
// make every save of the session fail its check, and auto-save only logs, so
// such records are left out with a warning instead.
std::vector<subagent_task_tracker::SubagentTaskSnapshot> own_subagent_tasks(
    std::string_view session_id, std::vector<subagent_task_tracker::SubagentTaskSnapshot> tasks);

}  // namespace nyx::store
