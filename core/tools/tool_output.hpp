#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/json/value.hpp"
#include "core/events/tool_error_kind.hpp"
#include "core/llm/attachment.hpp"

namespace nyx::tools {

// Tools report failures in the kinds that tool events carry.
using events::ToolErrorKind;

// What a tool's execution hands back. Ordinary failures travel here (success
// false, a message telling the model what to do next, optionally a typed
// kind) rather than as errors out of the run.
struct ToolOutput {
  std::string content;  // the text the model sees
  std::vector<llm::Attachment> attachments;
  std::optional<ToolErrorKind> error_kind;
  std::optional<json::Value> metadata;  // structured facts for hosts and later steps
  bool success = true;

  static ToolOutput success_with(std::string content);
  static ToolOutput error(std::string message);

  // Builders that chain: ToolOutput::error(msg).with_error_kind(kind).
  ToolOutput with_metadata(json::Value metadata) &&;
  ToolOutput with_error_kind(ToolErrorKind kind) &&;

  friend bool operator==(const ToolOutput&, const ToolOutput&) = default;
};

}  // namespace nyx::tools
