#pragma once

#include <string>
#include <variant>
#include <vector>

#include "base/json/value.hpp"
#include "flow/model/flow_time.hpp"
#include "flow/model/retry_policy.hpp"

namespace nyx::flow {

// One scheduled step.
struct StepCommand {
  std::string step_id;
  std::string step_name;
  json::Value input;
  RetryPolicy retry;

  friend bool operator==(const StepCommand&, const StepCommand&) = default;
};

// What one turn of the workflow code answers. Read from the value a workflow
// returns; there is no writer.
struct RuntimeCommand {
  struct Complete {
    json::Value output;
    friend bool operator==(const Complete&, const Complete&) = default;
  };
  struct Fail {
    std::string error;
    friend bool operator==(const Fail&, const Fail&) = default;
  };
  struct ScheduleStep : StepCommand {};
  struct ScheduleSteps {
    std::vector<StepCommand> steps;
    friend bool operator==(const ScheduleSteps&, const ScheduleSteps&) = default;
  };
  struct WaitUntil {
    std::string wait_id;
    FlowTime resume_at;
    friend bool operator==(const WaitUntil&, const WaitUntil&) = default;
  };
  struct CreateHook {
    std::string hook_id;
    std::string token;
    json::Value metadata;  // null when absent
    friend bool operator==(const CreateHook&, const CreateHook&) = default;
  };

  std::variant<Complete, Fail, ScheduleStep, ScheduleSteps, WaitUntil, CreateHook> command;

  // An object tagged by "type" ("complete", "fail", "schedule_step",
  // "schedule_steps", "wait_until", "create_hook"); unknown keys are ignored,
  // `retry` defaults to the default policy and `metadata` to null. Throws
  // json::Error with the reader's texts ("missing field `input`", "unknown
  // variant `X`, expected one of ..."), without a position.
  static RuntimeCommand from_json(const json::Value& v);

  friend bool operator==(const RuntimeCommand&, const RuntimeCommand&) = default;
};

}  // namespace nyx::flow
