/*
 * Writes step results as JSON, leaving out optional members that are unset, and gathers them into
 * one envelope in the order given, without sorting.
 */
#include "core/agent/parallel_step_result.hpp"

namespace nyx::agent {

json::Value ParallelStepResult::to_value() const {
  json::Value v = json::Value::object();
  v["step_id"] = step_id;
  v["step_number"] = step_number;
  v["status"] = status;
  v["summary"] = summary;
  // A list that is set but empty is still written.
  if (key_findings) v["key_findings"] = *key_findings;
  if (error) v["error"] = *error;
  if (data) v["data"] = *data;
  return v;
}

json::Value ParallelStepResult::build_envelope(std::vector<ParallelStepResult> results) {
  json::Value steps = json::Value::array();
  for (const auto& r : results) steps.push_back(r.to_value());
  return json::Value{{"type", "parallel_results"}, {"steps", std::move(steps)}};
}

}  // namespace nyx::agent
