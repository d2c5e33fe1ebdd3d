#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json/value.hpp"

namespace nyx::agent {

// The outcome of one step of a plan wave, as later steps read it.
struct ParallelStepResult {
  std::string step_id;
  std::string status;  // "completed" or "failed"
  std::string summary;
  std::optional<std::vector<std::string>> key_findings;
  std::optional<std::string> error;
  std::optional<json::Value> data;
  std::uint32_t step_number = 0;

  // "step_id", "step_number", "status", "summary" always; the others when set.
  json::Value to_value() const;

  // {"steps": [the results in order], "type": "parallel_results"}.
  static json::Value build_envelope(std::vector<ParallelStepResult> results);

  friend bool operator==(const ParallelStepResult&, const ParallelStepResult&) = default;
};

}  // namespace nyx::agent
