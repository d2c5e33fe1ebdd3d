#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/json/value.hpp"
#include "base/json/writer.hpp"

namespace nyx::hooks {

// The payload of pre_tool_use: a tool call about to pass the safety gate.
struct PreToolUseEvent {
  std::string session_id;  // empty when the call has no session
  std::string tool;
  json::Value args;  // null is sent as {}
  std::string working_directory;
  std::vector<std::string> recent_tools;  // "{signature} => ok|error" of the turn's recent calls
  // The file the call's path argument reaches, relative to the workspace
  // root, when the workspace can tell: for matchers, never sent.
  std::optional<std::string> reached_path;

  // Keys in byte order.
  void to_json(json::Writer& w) const;
  friend bool operator==(const PreToolUseEvent&, const PreToolUseEvent&) = default;
};

}  // namespace nyx::hooks
