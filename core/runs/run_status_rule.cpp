/*
 * Folds one recorded event into a run's snapshot: the kind picks the status, and the ending kinds
 * also write the outcome. Events must be applied in recorded order, since the result can depend on
 * the status already there.
 */
#include "core/runs/run_status_rule.hpp"

namespace nyx::runs {

void apply_event_to_snapshot(RunSnapshot& snapshot, const events::AgentEvent& event) {
  namespace ev = events;
  if (const auto* start = event.get_if<ev::Start>()) {
    snapshot.status = RunStatus::Executing;
    // A prompt the snapshot already has wins over the event's.
    if (snapshot.prompt.empty()) snapshot.prompt = start->prompt;
  } else if (event.get_if<ev::PlanningStart>()) {
    snapshot.status = RunStatus::Planning;
  } else if (event.get_if<ev::TurnStart>() || event.get_if<ev::ToolStart>() ||
             event.get_if<ev::ToolExecutionStart>() || event.get_if<ev::StepStart>()) {
    if (snapshot.status != RunStatus::Planning) snapshot.status = RunStatus::Executing;
  } else if (const auto* end = event.get_if<ev::End>()) {
    if (snapshot.status == RunStatus::Cancelled) return;
    snapshot.status = RunStatus::Completed;
    snapshot.result_text = end->text;
    // Without this, error followed by end would leave a Completed run that still carries an error.
    snapshot.error.reset();
  } else if (const auto* error = event.get_if<ev::Error>()) {
    if (snapshot.status == RunStatus::Cancelled) return;
    snapshot.status = RunStatus::Failed;
    snapshot.error = error->message;
  }
}

}  // namespace nyx::runs
