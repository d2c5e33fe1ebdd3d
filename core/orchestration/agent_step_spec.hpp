#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/json/value.hpp"

namespace nyx::orchestration {

// One workflow step: a delegated child run of a worker agent.
struct AgentStepSpec {
  std::string task_id;  // keys the step's outcome and checkpoint record
  std::string agent;    // the worker agent that runs it
  std::string description;
  std::string prompt;
  std::optional<std::uint64_t> max_steps;
  std::optional<std::string> parent_session_id;
  std::optional<json::Value> output_schema;  // a JSON Schema the final answer must satisfy

  friend bool operator==(const AgentStepSpec&, const AgentStepSpec&) = default;
};

}  // namespace nyx::orchestration
