/*
 * Writes the payloads from before and after planning, each as one JSON object with sorted keys.
 */
#include "core/hooks/planning_events.hpp"

namespace nyx::hooks {

void PrePlanningEvent::to_json(json::Writer& w) const {
  w.begin_object()
      .field("available_strategies", available_strategies)
      .field("constraints", constraints)
      .field("session_id", session_id)
      .field("task_description", task_description)
      .end_object();
}

// success and error are written independently: nothing here ties a failed plan to an error text or
// clears its subtasks.
void PostPlanningEvent::to_json(json::Writer& w) const {
  w.begin_object()
      .field("error", error)
      .field("session_id", session_id)
      .field("strategy_used", strategy_used)
      .field("subtasks", subtasks)
      .field("success", success)
      .field("task_description", task_description)
      .end_object();
}

}  // namespace nyx::hooks
