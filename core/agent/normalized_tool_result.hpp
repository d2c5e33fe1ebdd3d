#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/value.hpp"
#include "core/agent/tool_outcome.hpp"
#include "core/events/tool_error_kind.hpp"
#include "core/llm/attachment.hpp"
#include "core/tools/tool_result.hpp"

namespace nyx::agent {

// Whatever way a tool call ended, the one record the loop turns into the
// tool-result message the model reads. `is_error` == (`exit_code` != 0).
struct NormalizedToolResult {
  std::string output;
  std::vector<llm::Attachment> images;
  std::optional<events::ToolErrorKind> error_kind;
  std::optional<json::Value> metadata;  // the tool's own, passed through unchanged
  std::int32_t exit_code = 0;
  bool is_error = false;

  // Everything but the tool name taken over.
  static NormalizedToolResult from_tool_result(tools::ToolResult result);
  // A machinery failure becomes "Tool execution error: {}" with a hint on
  // whether retrying the same call can help.
  static NormalizedToolResult from_execution(ToolOutcome outcome);
  // Arguments that failed the tool's schema.
  static NormalizedToolResult invalid_arguments(std::string_view tool_name, std::string message);

  friend bool operator==(const NormalizedToolResult&, const NormalizedToolResult&) = default;
};

// True when the error text names a failure that may pass on its own
// (time-outs, refused or reset connections, rate limits, ...). Tested on
// the fully lower-cased text.
bool is_transient_tool_error(std::string_view error_text);

}  // namespace nyx::agent
