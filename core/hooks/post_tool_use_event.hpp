#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/json/value.hpp"
#include "base/json/writer.hpp"

namespace nyx::hooks {

// How a tool call ended, as post_tool_use hooks see it.
struct ToolResultData {
  bool success = false;
  std::string output;
  std::optional<std::int32_t> exit_code;  // written as null when absent
  std::uint64_t duration_ms = 0;

  void to_json(json::Writer& w) const;
  friend bool operator==(const ToolResultData&, const ToolResultData&) = default;
};

// The payload of post_tool_use: a tool call's final result.
struct PostToolUseEvent {
  std::string session_id;
  std::string tool;
  json::Value args;  // null is sent as {}
  ToolResultData result;
  // As for pre_tool_use: for matchers, never sent.
  std::optional<std::string> reached_path;

  // Keys in byte order.
  void to_json(json::Writer& w) const;
  friend bool operator==(const PostToolUseEvent&, const PostToolUseEvent&) = default;
};

}  // namespace nyx::hooks
