#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/value.hpp"
#include "base/json/writer.hpp"

namespace nyx::planning {

// Where a plan step stands. Only Pending waits; only Completed satisfies a
// dependency.
enum class TaskStatus : std::uint8_t { Pending, InProgress, Completed, Failed, Skipped, Cancelled };

enum class TaskPriority : std::uint8_t { High, Medium, Low };

// "pending", "in_progress", "completed", "failed", "skipped", "cancelled".
std::string_view json_name(TaskStatus status);
// "high", "medium", "low".
std::string_view json_name(TaskPriority priority);
// From the exact wire name or its one-member object form {"pending": null}.
TaskStatus task_status_from_json(const json::Value& v);
TaskPriority task_priority_from_json(const json::Value& v);

// One step of a plan.
struct Task {
  std::string id;  // other steps name it in their dependencies
  std::string content;
  TaskStatus status = TaskStatus::Pending;
  TaskPriority priority = TaskPriority::Medium;
  std::optional<std::string> tool;  // hint of the tool that should carry the step out
  std::vector<std::string> dependencies;
  std::optional<std::string> success_criteria;

  // Pending, medium priority, nothing else set.
  static Task create(std::string id, std::string content);
  // The step with its tool hint replaced.
  Task with_tool(std::string hint) &&;

  // "id", "content", "status", "priority"; then "tool", "dependencies" and
  // "success_criteria" only when set (the list when not empty).
  void to_json(json::Writer& w) const;
  json::Value to_value() const;
  // "id", "content", "status" required; the rest default. An array may end
  // after the status.
  static Task from_json(const json::Value& v);

  friend bool operator==(const Task&, const Task&) = default;
};

}  // namespace nyx::planning
