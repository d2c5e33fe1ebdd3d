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

  // All five keys, always.
  void to_json(json::Writer& w) const;
  json::Value to_value() const;
  // All five keys required; an array of the five values is read too.
  static ExecutionPlan from_json(const json::Value& v);

  friend bool operator==(const ExecutionPlan&, const ExecutionPlan&) = default;
};

}  // namespace nyx::planning
