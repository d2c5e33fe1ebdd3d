/*
 * Gives the status names of runs, steps, waits and hooks, answers whether a run is held up, and
 * turns a snapshot into JSON. WorkflowRunSnapshot::to_value builds the whole tree, calling
 * to_value on each step, wait and hook through map_value. The lowercase to_string names go into
 * the JSON; the capitalised display_name ones are for messages.
 */
#include "flow/model/run_snapshot.hpp"

namespace nyx::flow {
namespace {

// Keeps the key in the JSON with null for an absent value. An output that is itself JSON null
// therefore looks the same as no output.
template <class T>
json::Value or_null(const std::optional<T>& v) {
  return v ? json::Value(*v) : json::Value();
}

template <class M>
json::Value map_value(const M& items) {
  // Starts as an object, so a run without items gets {} and not null.
  json::Value out = json::Value::object();
  for (const auto& [id, item] : items) out[id] = item.to_value();
  return out;
}

}  // namespace

std::string_view to_string(WorkflowRunStatus s) {
  // Indexed by the enum's value: a new status must be added at the same position here and in
  // display_name.
  constexpr std::string_view kTexts[] = {"pending",   "running", "suspended",
                                         "completed", "failed",  "cancelled"};
  return kTexts[static_cast<std::size_t>(s)];
}
std::string_view to_string(StepStatus s) {
  constexpr std::string_view kTexts[] = {"pending", "running", "completed", "failed"};
  return kTexts[static_cast<std::size_t>(s)];
}
std::string_view to_string(WaitStatus s) { return s == WaitStatus::waiting ? "waiting" : "completed"; }
std::string_view to_string(HookStatus s) {
  constexpr std::string_view kTexts[] = {"active", "received", "disposed"};
  return kTexts[static_cast<std::size_t>(s)];
}

std::string_view display_name(WorkflowRunStatus s) {
  constexpr std::string_view kNames[] = {"Pending",   "Running", "Suspended",
                                         "Completed", "Failed",  "Cancelled"};
  return kNames[static_cast<std::size_t>(s)];
}
std::string_view display_name(StepStatus s) {
  constexpr std::string_view kNames[] = {"Pending", "Running", "Completed", "Failed"};
  return kNames[static_cast<std::size_t>(s)];
}
std::string_view display_name(WaitStatus s) { return s == WaitStatus::waiting ? "Waiting" : "Completed"; }
std::string_view display_name(HookStatus s) {
  constexpr std::string_view kNames[] = {"Active", "Received", "Disposed"};
  return kNames[static_cast<std::size_t>(s)];
}

// Once this holds, RunProjector::fold refuses further events for the run.
bool is_terminal(WorkflowRunStatus s) {
  return s == WorkflowRunStatus::completed || s == WorkflowRunStatus::failed ||
         s == WorkflowRunStatus::cancelled;
}

json::Value StepSnapshot::to_value() const {
  return json::Value{
      {"step_id", step_id},
      {"step_name", step_name},
      {"status", to_string(status)},
      {"input", input},
      {"retry", retry.to_value()},
      {"output", or_null(output)},
      {"error", or_null(error)},
      {"attempt", attempt},
      {"retry_after", retry_after ? json::Value(format_flow_time(*retry_after)) : json::Value()}};
}

json::Value WaitSnapshot::to_value() const {
  return json::Value{
      {"wait_id", wait_id}, {"status", to_string(status)}, {"resume_at", format_flow_time(resume_at)}};
}

json::Value HookSnapshot::to_value() const {
  return json::Value{{"hook_id", hook_id},
                     {"token", token},
                     {"status", to_string(status)},
                     {"metadata", metadata},
                     {"payload", or_null(payload)}};
}

bool WorkflowRunSnapshot::has_future_retry(FlowTime now) const {
  for (const auto& [id, step] : steps) {
    // Strictly later than `now`: a retry due at 12:00:15 counts at 12:00:05 but not at 12:00:15.
    if (step.status == StepStatus::pending && step.retry_after && *step.retry_after > now) return true;
  }
  return false;
}

// Takes no clock, unlike has_future_retry: a retry time already past still counts until the step
// starts again and the projector clears it.
bool WorkflowRunSnapshot::has_open_suspension() const {
  for (const auto& [id, wait] : waits) {
    if (wait.status == WaitStatus::waiting) return true;
  }
  for (const auto& [id, hook] : hooks) {
    if (hook.status == HookStatus::active) return true;
  }
  for (const auto& [id, step] : steps) {
    if (step.retry_after) return true;
  }
  return false;
}

// Writes the status as stored, so "suspended" appears only in a snapshot taken through
// RunProjector::snapshot, which derives it.
json::Value WorkflowRunSnapshot::to_value() const {
  return json::Value{{"run_id", run_id},
                     {"spec", spec.to_value()},
                     {"input", input},
                     {"status", to_string(status)},
                     {"steps", map_value(steps)},
                     {"waits", map_value(waits)},
                     {"hooks", map_value(hooks)},
                     {"output", or_null(output)},
                     {"error", or_null(error)},
                     {"last_sequence", last_sequence}};
}

}  // namespace nyx::flow
