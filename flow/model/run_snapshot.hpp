#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/json/value.hpp"
#include "flow/model/flow_time.hpp"
#include "flow/model/retry_policy.hpp"
#include "flow/model/workflow_spec.hpp"

namespace nyx::flow {

enum class WorkflowRunStatus : std::uint8_t { pending, running, suspended, completed, failed, cancelled };
enum class StepStatus : std::uint8_t { pending, running, completed, failed };
enum class WaitStatus : std::uint8_t { waiting, completed };
enum class HookStatus : std::uint8_t { active, received, disposed };

// The JSON texts ("pending") and the display names ("Pending").
std::string_view to_string(WorkflowRunStatus s);
std::string_view to_string(StepStatus s);
std::string_view to_string(WaitStatus s);
std::string_view to_string(HookStatus s);
std::string_view display_name(WorkflowRunStatus s);
std::string_view display_name(StepStatus s);
std::string_view display_name(WaitStatus s);
std::string_view display_name(HookStatus s);

bool is_terminal(WorkflowRunStatus s);

struct StepSnapshot {
  std::string step_id;
  std::string step_name;
  StepStatus status = StepStatus::pending;
  json::Value input;
  RetryPolicy retry;
  std::optional<json::Value> output;
  std::optional<std::string> error;  // of the latest failed attempt
  std::uint32_t attempt = 0;         // 0 before the first
  std::optional<FlowTime> retry_after;

  json::Value to_value() const;
  friend bool operator==(const StepSnapshot&, const StepSnapshot&) = default;
};

struct WaitSnapshot {
  std::string wait_id;
  WaitStatus status = WaitStatus::waiting;
  FlowTime resume_at;

  json::Value to_value() const;
  friend bool operator==(const WaitSnapshot&, const WaitSnapshot&) = default;
};

struct HookSnapshot {
  std::string hook_id;
  std::string token;
  HookStatus status = HookStatus::active;
  json::Value metadata;
  std::optional<json::Value> payload;

  json::Value to_value() const;
  friend bool operator==(const HookSnapshot&, const HookSnapshot&) = default;
};

// The state of a run, computed from its log (see project_run). The maps are
// ordered by the bytes of their ids.
struct WorkflowRunSnapshot {
  std::string run_id;
  WorkflowSpec spec;
  json::Value input;
  WorkflowRunStatus status = WorkflowRunStatus::pending;
  std::map<std::string, StepSnapshot> steps;
  std::map<std::string, WaitSnapshot> waits;
  std::map<std::string, HookSnapshot> hooks;
  std::optional<json::Value> output;
  std::optional<std::string> error;  // the failure text or the cancellation reason
  std::uint64_t last_sequence = 0;

  // Some pending step's retry time lies strictly after `now`.
  bool has_future_retry(FlowTime now) const;
  // A wait is waiting, a hook is active or a step has a retry time.
  bool has_open_suspension() const;

  // Every absent optional field is written as null.
  json::Value to_value() const;
  friend bool operator==(const WorkflowRunSnapshot&, const WorkflowRunSnapshot&) = default;
};

}  // namespace nyx::flow
