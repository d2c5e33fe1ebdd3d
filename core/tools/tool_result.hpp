#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json/value.hpp"
#include "core/events/tool_error_kind.hpp"
#include "core/llm/attachment.hpp"

namespace nyx::tools {

// The registry-level outcome of one tool call: the tool's output as the
// caller gets it, with the success flag turned into an exit code.
struct ToolResult {
  std::string name;    // the tool name as called
  std::string output;  // the content text, after the registry's cap
  std::vector<llm::Attachment> attachments;
  std::optional<events::ToolErrorKind> error_kind;
  std::optional<json::Value> metadata;
  std::int32_t exit_code = 0;  // 0 on success, 1 otherwise

  static constexpr std::int32_t exit_code_for(bool success) { return success ? 0 : 1; }

  friend bool operator==(const ToolResult&, const ToolResult&) = default;
};

}  // namespace nyx::tools
