/*
 * Filters the task list in place and hands it back; the predicate itself logs each record it
 * drops.
 */
#include "core/store/own_subagent_tasks.hpp"

#include <algorithm>

#include "base/log.hpp"

namespace nyx::store {

std::vector<subagent_task_tracker::SubagentTaskSnapshot> own_subagent_tasks(
    std::string_view session_id, std::vector<subagent_task_tracker::SubagentTaskSnapshot> tasks) {
  std::erase_if(tasks, [&](const subagent_task_tracker::SubagentTaskSnapshot& t) {
    // For session "s1", records with parent "" or "s1" stay and one with parent "s2" is dropped.
    if (t.parent_session_id.empty() || t.parent_session_id == session_id) return false;
    NYX_LOG(Warn, "nyx_code_core::agent_api::session_persistence",
            "Delegated-task record of another session left out of the save", {"session_id", session_id},
            {"task_id", t.task_id}, {"parent_session_id", t.parent_session_id});
    return true;
  });
  return tasks;
}

}  // namespace nyx::store
