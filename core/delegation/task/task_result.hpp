#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/json/value.hpp"
#include "core/records/tool_source_anchor.hpp"

namespace nyx::tools::task {

// The result of one delegated child run.
struct TaskResult {
  std::string task_id;
  std::string session_id;  // the child run's session
  std::string agent;
  std::string output;  // the final text, or the failure text
  bool success = false;
  std::optional<json::Value> structured;
  std::vector<orchestration::ToolSourceAnchor> source_anchors;

  friend bool operator==(const TaskResult&, const TaskResult&) = default;
};

}  // namespace nyx::tools::task
