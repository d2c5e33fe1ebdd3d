/*
 * Converts a plan step between its struct form and JSON. Status and priority go through name
 * tables indexed by the enumerator's number, on writing as well as on reading. The streaming
 * writer and the value builder leave out the same unset parts, and the reader fills those parts
 * with defaults, so a step survives the trip.
 */
#include "core/planning/task.hpp"

#include "base/json/record_reader.hpp"

namespace nyx::planning {
namespace {

// Must keep the order of TaskStatus: index 1 is both InProgress and "in_progress". A swapped entry
// would still compile but change what stored records mean.
constexpr std::string_view kTaskStatusNames[] = {"pending", "in_progress", "completed",
                                                 "failed",  "skipped",     "cancelled"};
constexpr std::string_view kTaskPriorityNames[] = {"high", "medium", "low"};
// The order counts for array input, where ["a","c","skipped"] fills id, content and status.
constexpr std::string_view kTaskFields[] = {"id",   "content",      "status",          "priority",
                                            "tool", "dependencies", "success_criteria"};

}  // namespace

std::string_view json_name(TaskStatus status) { return kTaskStatusNames[static_cast<std::size_t>(status)]; }
std::string_view json_name(TaskPriority priority) {
  return kTaskPriorityNames[static_cast<std::size_t>(priority)];
}

TaskStatus task_status_from_json(const json::Value& v) {
  return static_cast<TaskStatus>(json::read_unit_variant(v, kTaskStatusNames));
}
TaskPriority task_priority_from_json(const json::Value& v) {
  return static_cast<TaskPriority>(json::read_unit_variant(v, kTaskPriorityNames));
}

Task Task::create(std::string id, std::string content) {
  Task t;
  t.id = std::move(id);
  t.content = std::move(content);
  return t;
}

// Callable only on an rvalue, since it moves the whole step out and leaves the source moved-from.
Task Task::with_tool(std::string hint) && {
  tool = std::move(hint);
  return std::move(*this);
}

void Task::to_json(json::Writer& w) const {
  w.begin_object()
      .field("id", id)
      .field("content", content)
      .field("status", json_name(status))
      .field("priority", json_name(priority))
      .optional_field("tool", tool);
  if (!dependencies.empty()) w.field("dependencies", dependencies);
  w.optional_field("success_criteria", success_criteria).end_object();
}

// Has to apply the same conditions as to_json, so a new field must be added to both.
json::Value Task::to_value() const {
  json::Value v = json::Value::object();
  v["id"] = id;
  v["content"] = content;
  v["status"] = json_name(status);
  v["priority"] = json_name(priority);
  if (tool) v["tool"] = *tool;
  if (!dependencies.empty()) v["dependencies"] = dependencies;
  if (success_criteria) v["success_criteria"] = *success_criteria;
  return v;
}

Task Task::from_json(const json::Value& v) {
  json::RecordReader r(v, "struct Task", kTaskFields, json::Form::object_or_sequence);
  Task t;
  t.id = r.required<std::string>("id");
  t.content = r.required<std::string>("content");
  t.status = task_status_from_json(r.required<json::Value>("status"));
  // When the member is absent, the Medium set by the struct's initializer stays.
  if (const json::Value* p = r.find("priority")) t.priority = task_priority_from_json(*p);
  t.tool = r.defaulted<std::optional<std::string>>("tool", std::nullopt);
  t.dependencies = r.defaulted<std::vector<std::string>>("dependencies", {});
  t.success_criteria = r.defaulted<std::optional<std::string>>("success_criteria", std::nullopt);
  return t;
}

}  // namespace nyx::planning
