#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/value.hpp"
#include "base/json/writer.hpp"
#include "core/planning/task.hpp"

namespace nyx::planning {

// How large a task was judged to be; the wire names are the variant names.
enum class Complexity : std::uint8_t { Simple, Medium, Complex, VeryComplex };

std::string_view json_name(Complexity complexity);
Complexity complexity_from_json(const json::Value& v);

// A goal text with its ordered steps.
struct ExecutionPlan {
  std::string goal;
  std::vector<Task> steps;  // plan order
  Complexity complexity = Complexity::Simple;
  std::vector<std::string> required_tools;
  std::uint64_t estimated_steps = 0;

  // No steps, no required tools.
  static ExecutionPlan create(std::string goal, Complexity complexity);
  // Appends the step; estimated_steps follows the number of steps.
  void add_step(Task step);
  // Appends the name unless an equal one is already listed.
  void add_required_tool(std::string name);

  // Steps are found by id as the first step with that id, so a later
  // duplicate is never found.
  // Sets the status of that step; an unknown id changes nothing.
  void mark_status(std::string_view id, TaskStatus status);
  std::size_t pending_count() const;
  // The pending steps whose every dependency names a completed step, in plan
  // order; valid until the plan next changes.
  std::vector<const Task*> get_ready_steps() const;
  // Some step is pending and none is ready.
  bool has_deadlock() const;
  // Completed steps over all steps, in 32-bit arithmetic; 0 without steps.
  float progress() const;
  // The first step with that id, or nullptr.
  const Task* find_step(std::string_view id) const;
  // Its 1-based position, or 0 when no step has that id.
  std::size_t step_number(std::string_view id) const;

  // All five keys, always.
  void to_json(json::Writer& w) const;
  json::Value to_value() const;
  // All five keys required; an array of the five values is read too.
  static ExecutionPlan from_json(const json::Value& v);

  friend bool operator==(const ExecutionPlan&, const ExecutionPlan&) = default;
};

}  // namespace nyx::planning
