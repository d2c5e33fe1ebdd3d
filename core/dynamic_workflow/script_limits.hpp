#pragma once

#include <cstdint>
#include <optional>

#include "base/json/value.hpp"

namespace nyx::dynamic_workflow {

// The program limits every script call of one workflow run gets, passed on
// unchanged: their bounds and defaults are the program tool's.
struct DynamicWorkflowScriptLimits {
  std::optional<std::uint64_t> timeout_ms;
  std::optional<std::uint64_t> max_tool_calls;
  std::optional<std::uint64_t> max_output_bytes;

  bool empty() const { return !timeout_ms && !max_tool_calls && !max_output_bytes; }

  // "timeoutMs", "maxToolCalls", "maxOutputBytes": absent or null leaves a
  // field empty, other keys are ignored. Throws json::Error for a value that
  // is not an unsigned integer or a key given twice.
  static DynamicWorkflowScriptLimits from_json(const json::Value& v);
  // Only the present fields.
  json::Value to_value() const;

  friend bool operator==(const DynamicWorkflowScriptLimits&, const DynamicWorkflowScriptLimits&) = default;
};

}  // namespace nyx::dynamic_workflow
