#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/value.hpp"
#include "base/json/writer.hpp"
#include "core/records/tool_source_anchor.hpp"

namespace nyx::orchestration {

// The result of one workflow step. Failures are outcomes too: `success`
// false with the failure text as `output`.
struct StepOutcome {
  std::string task_id;
  std::string session_id;  // the child run's session
  std::string agent;
  std::string output;
  bool success = false;
  std::optional<json::Value> structured;  // the validated value when the step had an output schema
  std::vector<ToolSourceAnchor> source_anchors;

  // The outcome of a step that never produced one of its own: session
  // "task-run-{task_id}", `error` as output, no structured value or anchors.
  static StepOutcome failed(std::string task_id, std::string agent, std::string error);

  // The fields in declared order; `structured` left out when absent and
  // `source_anchors` when empty.
  void to_json(json::Writer& w) const;
  std::string to_compact_json() const;
  // The first five keys are required ("missing field `success`"), a key
  // given twice fails ("duplicate field `x`"), unknown keys are skipped.
  static StepOutcome from_json(const json::Value& v);

  friend bool operator==(const StepOutcome&, const StepOutcome&) = default;
};

}  // namespace nyx::orchestration
