/*
 * Builds tool results in chained steps: a factory sets text and success, then the builders add
 * details and move the object along.
 */
#include "core/tools/tool_output.hpp"

namespace nyx::tools {

ToolOutput ToolOutput::success_with(std::string content) {
  ToolOutput out;
  out.content = std::move(content);
  return out;
}

ToolOutput ToolOutput::error(std::string message) {
  ToolOutput out;
  out.content = std::move(message);
  out.success = false;
  return out;
}

// Callable on a temporary or a moved object, so the content travels through the chain without a
// copy.
ToolOutput ToolOutput::with_metadata(json::Value metadata) && {
  this->metadata = std::move(metadata);
  return std::move(*this);
}

ToolOutput ToolOutput::with_error_kind(ToolErrorKind kind) && {
  error_kind = std::move(kind);
  return std::move(*this);
}

}  // namespace nyx::tools
