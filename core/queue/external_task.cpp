/*
 * Converts external tasks to JSON for the host and reads the host's result back. A task has two
 * encodings, one streamed to a writer and one built as a value, which list the same six fields
 * separately, so a change to one needs the same change in the other.
 */
#include "core/queue/external_task.hpp"

#include <string_view>

#include "base/json/record_reader.hpp"
#include "base/json/writer.hpp"

namespace nyx::queue {
namespace {

constexpr std::string_view kResultFields[] = {"success", "result", "error"};

}  // namespace

void ExternalTask::to_json(json::Writer& w) const {
  w.begin_object()
      .field("task_id", task_id)
      .field("session_id", session_id)
      .field("lane", lane_name(lane))
      .field("command_type", command_type)
      .field("payload", payload)
      .field("timeout_ms", timeout_ms)
      .end_object();
}

// `created_at` is left out here and in to_json, so a reader of either form can't tell the task's
// age.
json::Value ExternalTask::to_value() const {
  return json::Value{
      {"task_id", task_id},           {"session_id", session_id}, {"lane", std::string(lane_name(lane))},
      {"command_type", command_type}, {"payload", payload},       {"timeout_ms", timeout_ms}};
}

json::Value external_tasks_to_value(const std::vector<ExternalTask>& tasks) {
  json::Value out = json::Value::array();
  for (const auto& t : tasks) out.push_back(t.to_value());
  return out;
}

// `{"success": false}` alone is accepted: `result` is null and `error` stays empty, leaving the
// fallback text to whoever uses the result.
ExternalTaskResult ExternalTaskResult::from_json(const json::Value& v) {
  json::RecordReader r(v, "struct ExternalTaskResult", kResultFields);
  ExternalTaskResult out;
  out.success = r.required<bool>("success");
  out.result = r.defaulted<json::Value>("result", json::Value());
  out.error = r.optional<std::string>("error");
  return out;
}

}  // namespace nyx::queue
