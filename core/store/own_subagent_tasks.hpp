#pragma once

#include <string_view>
#include <vector>

#include "core/store/subagent_task_snapshot_stand_in.hpp"

namespace nyx::store {

// The delegated-task records a save of `session_id` may keep: those of no
// parent session or of this one, in order. A record of another parent would
// make every save of the session fail its check, and auto-save only logs, so
// such records are left out with a warning instead.
std::vector<SubagentTaskSnapshotStandIn> own_subagent_tasks(std::string_view session_id,
                                                            std::vector<SubagentTaskSnapshotStandIn> tasks);

}  // namespace nyx::store
